#pragma once

// The processor's floating-point control word: on x86-64 the SSE control register (MXCSR), whose
// flush-to-zero (bit 15) and denormals-are-zero (bit 6) bits make denormal results and inputs
// count as zero. Elsewhere there is no such word and nothing changes. ScopedFlushDenormals
// (FlushDenormals.h) is the contract in front of these.

#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

namespace VornKernels
{
#if defined(__SSE__) || defined(__x86_64__)
inline unsigned int readFloatingPointMode() noexcept { return _mm_getcsr(); }
inline void writeFloatingPointMode (unsigned int mode) noexcept { _mm_setcsr (mode); }
inline constexpr unsigned int flushDenormalsBits = 0x8040;
#else
inline unsigned int readFloatingPointMode() noexcept { return 0; }
inline void writeFloatingPointMode (unsigned int) noexcept {}
inline constexpr unsigned int flushDenormalsBits = 0;
#endif
} // namespace VornKernels
