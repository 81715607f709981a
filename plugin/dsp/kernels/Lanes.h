#pragma once

// Lane operations for the kernels (the limiter's chunk work, LimiterChunkSteps.inl; the audio
// path's block work, AudioBlockSteps.inl; the meter's feeds, MeterFeeds.h): each stands for one
// scalar function and gives, lane by lane, exactly its result, NaNs and signed zeros included:
// loadGroup/storeGroup (a plain load and store), larger (std::max), smaller (std::min), magnitude
// (std::abs), withoutNaN (a NaN becomes 0), selectIfGreater (a > b ? whenGreater : otherwise),
// selectIfEqual (a == b ? whenEqual : otherwise) and selectUnlessAtMost (a <= limit ? otherwise :
// whenNot, so a NaN takes whenNot); shiftedIn moves samples between neighbouring groups without
// changing them. For the meter's double-precision filters: roundedToFloat (each lane converted to a
// 32-bit float and widened again), and on AVX2 joined, lowHalf, highHalf and withHighHalfOf, which
// move lanes without changing them.
// They exist for float (one sample), for Lanes (four samples, the baseline instructions) and, in
// namespace wide, for eight samples on AVX2. This is the one header of the product that names
// instructions; only kernel sources include it.

#include "CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if VORN_CAN_BUILD_AVX2
    #include <immintrin.h>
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
inline float selectIfEqual (float a, float b, float whenEqual, float otherwise) noexcept { return a == b ? whenEqual : otherwise; }
inline float selectUnlessAtMost (float a, float limit, float whenNot, float otherwise) noexcept { return a <= limit ? otherwise : whenNot; }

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
inline Lanes selectIfEqual (Lanes a, Lanes b, Lanes whenEqual, Lanes otherwise) noexcept { return a == b ? whenEqual : otherwise; }
inline Lanes selectUnlessAtMost (Lanes a, Lanes limit, Lanes whenNot, Lanes otherwise) noexcept { return a <= limit ? otherwise : whenNot; }
inline Lanes withoutNaN (Lanes value) noexcept { return value == value ? value : Lanes {}; }
inline float firstLane (Lanes value) noexcept { return value[0]; }
// The four samples that start shift samples before current's: the last shift of before, then
// current's first.
template <int shift>
inline Lanes shiftedIn (Lanes before, Lanes current) noexcept
{
    return __builtin_shufflevector (before, current, 4 - shift, 5 - shift, 6 - shift, 7 - shift);
}

// Two doubles: the meter's filters for two channels side by side.
using DoublePair = double __attribute__ ((vector_size (16)));
inline DoublePair roundedToFloat (DoublePair value) noexcept
{
    #if defined(__SSE2__)
    return _mm_cvtps_pd (_mm_cvtpd_ps (value));
    #else
    using FloatPair = float __attribute__ ((vector_size (8)));
    return __builtin_convertvector(__builtin_convertvector(value, FloatPair), DoublePair);
    #endif
}
#else
using Lanes = float;
inline float selectIfGreater (float a, float b, float whenGreater, float otherwise) noexcept { return a > b ? whenGreater : otherwise; }
inline float firstLane (float value) noexcept { return value; }
#endif

// ---- Eight samples at a time, on AVX2 ---------------------------------------------------------------
// The samples a kernel works on together with the baseline instructions: four.
namespace baseline
{
using Group = Lanes;
constexpr std::size_t groupSize = sizeof (Group) / sizeof (float);
} // namespace baseline

#if VORN_CAN_BUILD_AVX2
VORN_BEGIN_AVX2_FUNCTIONS
namespace wide
{
using Group = float __attribute__ ((vector_size (32)));
constexpr std::size_t groupSize = sizeof (Group) / sizeof (float);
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
inline Group selectIfEqual (Group a, Group b, Group whenEqual, Group otherwise) noexcept { return a == b ? whenEqual : otherwise; }
inline Group selectUnlessAtMost (Group a, Group limit, Group whenNot, Group otherwise) noexcept { return a <= limit ? otherwise : whenNot; }

// Four doubles: both filter stages of the meter's two channels in one register.
using DoubleQuad = double __attribute__ ((vector_size (32)));
inline DoubleQuad joined (DoublePair low, DoublePair high) noexcept { return _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1); }
inline DoublePair lowHalf (DoubleQuad value) noexcept { return _mm256_castpd256_pd128 (value); }
inline DoublePair highHalf (DoubleQuad value) noexcept { return _mm256_extractf128_pd (value, 1); }
// Lanes 0 and 1 of low, lanes 2 and 3 of high.
inline DoubleQuad withHighHalfOf (DoubleQuad low, DoubleQuad high) noexcept { return _mm256_blend_pd (low, high, 0b1100); }
inline DoubleQuad roundedToFloat (DoubleQuad value) noexcept { return _mm256_cvtps_pd (_mm256_cvtpd_ps (value)); }

using VornKernels::larger, VornKernels::smaller, VornKernels::magnitude, VornKernels::withoutNaN, VornKernels::loadGroup,
    VornKernels::storeGroup, VornKernels::selectIfGreater, VornKernels::selectIfEqual, VornKernels::selectUnlessAtMost,
    VornKernels::firstLane, VornKernels::DoublePair;
} // namespace wide
VORN_END_AVX2_FUNCTIONS
#endif
} // namespace VornKernels
