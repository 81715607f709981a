#pragma once

/** Whether the audio path's block work may use AVX2 instructions: where the processor has them
    (checked at run time; the code is built with the normal portable flags) and they have not been
    switched off. Limiters and meters decide when they are prepared. Both paths give the same
    output bit for bit; tests switch the wide one off to check the baseline path as well. */
namespace WideInstructions
{
/** True where the processor has AVX2 and allow (false) is not in force. */
bool available() noexcept;

/** Lets limiters and meters prepared from now on use AVX2 (the default), or not. */
void allow (bool allowed) noexcept;
} // namespace WideInstructions
