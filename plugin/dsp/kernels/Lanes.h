#pragma once

// Lane operations for the limiter's chunk work (LimiterChunkSteps.inl): each stands for one scalar
// function and gives, lane by lane, exactly its result, NaNs and signed zeros included:
// loadGroup/storeGroup (a plain load and store), larger (std::max), smaller (std::min), magnitude
// (std::abs), withoutNaN (a NaN becomes 0) and selectIfGreater (a > b ? whenGreater : otherwise);
// shiftedIn moves samples between neighbouring groups without changing them.
// They exist for float (one sample), for Lanes (four samples, the baseline instructions) and, in
// namespace wide, for eight samples on AVX2. Only kernel sources include this header.

#include "CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

#if defined(__GNUC__)
    #define VORN_ALWAYS_INLINE __attribute__ ((always_inline))
    // Vectors of 32 bytes pass between functions only where the whole call is compiled for AVX2.
    #pragma GCC diagnostic ignored "-Wpsabi"
#else
    #define VORN_ALWAYS_INLINE
#endif

namespace VornKernels
{
// ---- Single samples, and the register that carries the gain -----------------------------------
// Lanes holds four floats. The gain's sample-by-sample steps keep their value in its first lane
// (the others stay 0); the baseline chunk work also takes four consecutive samples at once in it.

inline float loadGroup (const float* source, float) noexcept { return *source; }
inline void storeGroup (float* destination, float value) noexcept { *destination = value; }
inline float larger (float a, float b) noexcept { return std::max (a, b); }
inline float smaller (float a, float b) noexcept { return std::min (a, b); }
inline float magnitude (float value) noexcept { return std::abs (value); }
inline float withoutNaN (float value) noexcept { return value == value ? value : 0.0f; }

#if defined(__GNUC__)
using Lanes = float __attribute__ ((vector_size (16)));
using LaneBits = std::uint32_t __attribute__ ((vector_size (16)));

inline Lanes loadGroup (const float* source, Lanes) noexcept
{
    Lanes value;
    std::memcpy (&value, source, sizeof value);
    return value;
}
inline void storeGroup (float* destination, Lanes value) noexcept { std::memcpy (destination, &value, sizeof value); }
    #if defined(__SSE2__)
// std::max (a, b) takes b only where a < b, and std::min (a, b) only where b < a; the SSE
// instructions take their first operand only where it compares greater, or less: the same choice.
inline Lanes larger (Lanes a, Lanes b) noexcept { return _mm_max_ps (b, a); }
inline Lanes smaller (Lanes a, Lanes b) noexcept { return _mm_min_ps (b, a); }
    #else
inline Lanes larger (Lanes a, Lanes b) noexcept { return a < b ? b : a; }
inline Lanes smaller (Lanes a, Lanes b) noexcept { return b < a ? b : a; }
    #endif
// std::abs clears the sign bit.
inline Lanes magnitude (Lanes value) noexcept { return (Lanes) ((LaneBits) value & 0x7fffffffu); }
// whenGreater where a > b, else otherwise (a NaN compares false), chosen by mask, not by branch.
inline Lanes selectIfGreater (Lanes a, Lanes b, Lanes whenGreater, Lanes otherwise) noexcept { return a > b ? whenGreater : otherwise; }
inline Lanes withoutNaN (Lanes value) noexcept { return value == value ? value : Lanes {}; }
inline float firstLane (Lanes value) noexcept { return value[0]; }
// The four samples that start shift samples before current's: the last shift of before, then
// current's first.
template <int shift>
inline Lanes shiftedIn (Lanes before, Lanes current) noexcept
{
    return __builtin_shufflevector (before, current, 4 - shift, 5 - shift, 6 - shift, 7 - shift);
}
#else
using Lanes = float;
inline float selectIfGreater (float a, float b, float whenGreater, float otherwise) noexcept { return a > b ? whenGreater : otherwise; }
inline float firstLane (float value) noexcept { return value; }
#endif

// ---- Eight samples at a time, on AVX2 ---------------------------------------------------------------
#if VORN_CAN_BUILD_AVX2
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2")
    #endif
namespace wide
{
using Group = float __attribute__ ((vector_size (32)));
using GroupBits = std::uint32_t __attribute__ ((vector_size (32)));

inline Group loadGroup (const float* source, Group) noexcept
{
    Group value;
    std::memcpy (&value, source, sizeof value);
    return value;
}
inline void storeGroup (float* destination, Group value) noexcept { std::memcpy (destination, &value, sizeof value); }
// Written as std::max and std::min choose; compiled for AVX2 these are its max and min instructions.
inline Group larger (Group a, Group b) noexcept { return a < b ? b : a; }
inline Group smaller (Group a, Group b) noexcept { return b < a ? b : a; }
inline Group magnitude (Group value) noexcept { return (Group) ((GroupBits) value & 0x7fffffffu); }
inline Group withoutNaN (Group value) noexcept { return value == value ? value : Group {}; }
template <int shift>
inline Group shiftedIn (Group before, Group current) noexcept
{
    return __builtin_shufflevector (before, current, 8 - shift, 9 - shift, 10 - shift, 11 - shift, 12 - shift, 13 - shift, 14 - shift,
                                    15 - shift);
}
using VornKernels::larger, VornKernels::smaller, VornKernels::magnitude, VornKernels::withoutNaN, VornKernels::loadGroup,
    VornKernels::storeGroup, VornKernels::selectIfGreater, VornKernels::firstLane;
} // namespace wide
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
#endif
} // namespace VornKernels
