#pragma once

#include "InstructionSet.h"

#include <initializer_list>

/** Both instruction sets, for the tests that compare exact output: each is asked for in turn when
    the limiter, the meter or the processor is prepared. Both must give the same output bit for
    bit; on a processor without AVX2 both runs take the baseline. */
inline constexpr std::initializer_list<InstructionSet> bothInstructionSets { InstructionSet::avx2, InstructionSet::baseline };

inline const char* instructionSetName (InstructionSet instructions)
{
    return instructions == InstructionSet::avx2 ? "AVX2 asked for" : "baseline instructions";
}
