#pragma once

/** The instructions that the limiter's block work and the meter's filters run on, chosen when each
    is prepared. Both give the same output bit for bit; the wide one is faster where the processor
    has it. The code is built with the normal portable flags either way: the AVX2 work is compiled
    for those instructions alone and runs only when asked for and present. */
enum class InstructionSet
{
    baseline, // the x86-64 baseline (SSE2), or plain C++ elsewhere
    avx2      // AVX2, on processors that have it
};

/** AVX2 where this build can run it and the processor has it, else the baseline. */
InstructionSet widestInstructionSet() noexcept;

/** The set that actually runs when `wanted` is asked for: AVX2 only where it is available. */
InstructionSet usableInstructionSet (InstructionSet wanted) noexcept;
