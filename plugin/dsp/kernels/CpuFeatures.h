#pragma once

// What this compiler can build for wider instruction sets than the baseline the product is
// compiled for. Whether the processor running the code has them is asked at run time
// (widestInstructionSet); the AVX2 kernels run only then.

#if defined(__GNUC__) && defined(__x86_64__)
    /** 1 where this compiler can build functions for AVX2 beside the baseline code. */
    #define VORN_CAN_BUILD_AVX2 1

    /** Marks a function compiled for AVX2: inlined into its caller, itself compiled for AVX2. */
    #define VORN_AVX2_FUNCTION __attribute__ ((always_inline, target ("avx2"))) inline
#else
    #define VORN_CAN_BUILD_AVX2 0
#endif
