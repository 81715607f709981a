/*
 * Picks AVX2 only when the build can compile it and the running processor reports it; any other
 * request gets the baseline.
 */
#include "InstructionSet.h"

#include "kernels/CpuFeatures.h"

InstructionSet widestInstructionSet() noexcept
{
#if VORN_CAN_BUILD_AVX2
    if (__builtin_cpu_supports ("avx2") != 0)
        return InstructionSet::avx2;
#endif
    return InstructionSet::baseline;
}

InstructionSet usableInstructionSet (InstructionSet wanted) noexcept
{
    return wanted == InstructionSet::avx2 ? widestInstructionSet() : InstructionSet::baseline;
}
