/*
 * Sends each block kernel to its wide (AVX2) form when the audio path was prepared for avx2 and
 * the build can compile that form, otherwise to the baseline form.
 */
#include "AudioBlock.h"

#include "kernels/AudioBlockKernels.h"

float AudioBlock::peakMagnitude (const float* const* channels, std::size_t numChannels, std::size_t numFrames,
                                 InstructionSet instructions) noexcept
{
#if VORN_CAN_BUILD_AVX2
    // When VORN_CAN_BUILD_AVX2 is off, an avx2 request falls through to the baseline kernel.
    if (instructions == InstructionSet::avx2)
        return VornKernels::wide::peakMagnitude (channels, numChannels, numFrames);
#endif
    return VornKernels::baseline::peakMagnitude (channels, numChannels, numFrames);
}

void AudioBlock::crossfade (float* out, const float* dry, const float* ramp, std::size_t numFrames, InstructionSet instructions) noexcept
{
#if VORN_CAN_BUILD_AVX2
    if (instructions == InstructionSet::avx2)
        return VornKernels::wide::crossfade (out, dry, ramp, numFrames);
#endif
    VornKernels::baseline::crossfade (out, dry, ramp, numFrames);
}
