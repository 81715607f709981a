#pragma once

#include "InstructionSet.h"

#include <cstddef>

/** The audio path's own per-block work on whole channels, on the instruction set the audio path
    was prepared for (kernels/AudioBlockKernels.h). The plain forms are PlainAudioPath's peakOf and
    crossfade loop (reference/PlainAudioPath.h); on finite samples these give exactly their results
    on either instruction set. */
namespace AudioBlock
{
/** The largest magnitude of samples 0 to numFrames-1 of channels 0 to numChannels-1. A NaN sample
    counts as no level (the rest of the block's peak stands); infinite samples give infinity. */
float peakMagnitude (const float* const* channels, std::size_t numChannels, std::size_t numFrames, InstructionSet instructions) noexcept;

/** The bypass crossfade of one channel, out = out * (1 - v) + dry * v for each sample with its
    ramp value v. Once the fade back to the processed signal has ended (v = 0), a non-finite dry
    sample leaves the processed one as it is, instead of turning it into NaN through 0 * inf. */
void crossfade (float* out, const float* dry, const float* ramp, std::size_t numFrames, InstructionSet instructions) noexcept;
} // namespace AudioBlock
