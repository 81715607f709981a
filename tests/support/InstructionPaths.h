#pragma once

#include "dsp/WideInstructions.h"

#include <initializer_list>

/** While alive, limiters and meters prepared from then on take the given instruction path: the widest the
    processor offers (wide) or the baseline one. Both must give the same output bit for bit, so
    tests that compare exact output run once on each; on a processor without AVX2 both runs take
    the baseline path. */
struct InstructionPath
{
    explicit InstructionPath (bool wide) { WideInstructions::allow (wide); }
    ~InstructionPath() { WideInstructions::allow (true); }
    InstructionPath (const InstructionPath&) = delete;
    InstructionPath& operator= (const InstructionPath&) = delete;
};

inline constexpr std::initializer_list<bool> bothInstructionPaths { true, false };

inline const char* instructionPathName (bool wide) { return wide ? "wide instructions" : "baseline instructions"; }
