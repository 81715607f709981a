#pragma once

// What this compiler can build for wider instruction sets than the baseline the product is
// compiled for. Whether the processor running the code has them is asked at run time
// (widestInstructionSet); the AVX2 kernels run only then.

#if defined(__GNUC__) && defined(__x86_64__)
    /** 1 where this compiler can build functions for AVX2 beside the baseline code. */
    #define VORN_CAN_BUILD_AVX2 1

    /** Marks a function compiled for AVX2: inlined into its caller, itself compiled for AVX2. */
    #define VORN_AVX2_FUNCTION __attribute__ ((always_inline, target ("avx2"))) inline

    /** Every function between these two is compiled for AVX2. */
    #if defined(__clang__)
        #define VORN_BEGIN_AVX2_FUNCTIONS _Pragma ("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
        #define VORN_END_AVX2_FUNCTIONS _Pragma ("clang attribute pop")
    #else
        #define VORN_BEGIN_AVX2_FUNCTIONS _Pragma ("GCC push_options") _Pragma ("GCC target(\"avx2\")")
        #define VORN_END_AVX2_FUNCTIONS _Pragma ("GCC pop_options")
    #endif
#else
    #define VORN_CAN_BUILD_AVX2 0
#endif
