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
#define VORN_KERNEL_STEPS "AudioBlockSteps.inl"
#include "ForEachInstructionSet.h"
#undef VORN_KERNEL_STEPS
} // namespace VornKernels
