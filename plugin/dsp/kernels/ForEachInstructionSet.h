// Compiles the kernel steps named by VORN_KERNEL_STEPS (an .inl of functions written on the lane
// operations of Lanes.h) once for each instruction set: in namespace baseline on Group = Lanes,
// and, where this compiler can build it, in namespace wide on AVX2's Group, every function compiled
// for AVX2. Included inside namespace VornKernels, with VORN_KERNEL_STEPS defined; deliberately
// without an include guard, as each kernel includes it for its own steps.

namespace baseline
{
#include VORN_KERNEL_STEPS
} // namespace baseline

#if VORN_CAN_BUILD_AVX2
VORN_BEGIN_AVX2_FUNCTIONS
namespace wide
{
    #include VORN_KERNEL_STEPS
} // namespace wide
VORN_END_AVX2_FUNCTIONS
#endif
