#pragma once

// The fast forms of the audio path's block work (AudioBlock.h): AudioBlockSteps.inl four samples at
// a time on the baseline instructions, or eight on AVX2. AudioBlock chooses between them by the
// instruction set the audio path was prepared for.

#include "CpuFeatures.h"
#include "Lanes.h"

#include <cstddef>
#include <limits>

namespace VornKernels
{
// ---- The baseline instructions: four samples at a time ---------------------------------------------
namespace baseline
{
using Group = Lanes;
constexpr std::size_t groupSize = sizeof (Group) / sizeof (float);

#include "AudioBlockSteps.inl"
} // namespace baseline

// ---- AVX2: eight samples at a time -----------------------------------------------------------------
#if VORN_CAN_BUILD_AVX2
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2")
    #endif
namespace wide
{
constexpr std::size_t groupSize = sizeof (Group) / sizeof (float);

    #include "AudioBlockSteps.inl"
} // namespace wide
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
#endif
} // namespace VornKernels
