#pragma once

// The survey of the dry samples that the audio path's one pass of limiting, crossfading and
// measuring needs before it may take a block (LimitAndMeasure.h).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace VornKernels
{
/** What the one pass needs to know of the dry samples. */
struct DrySurvey
{
    bool withinFullScale = true; // every sample within full scale (a NaN is not)
    bool negativeZero = false;   // some sample is -0
};

/** Surveys every sample of the channels. A float's magnitude orders as its bits without the sign,
    NaNs above infinity, so each sample takes two integer comparisons. Plain C++, the same on every
    processor: the compiler turns the loop into vector comparisons of the baseline instructions
    (a choice made when compiling, not at prepare). */
inline DrySurvey surveyDry (const float* const* channels, std::size_t numChannels, std::size_t numSamples) noexcept
{
    constexpr std::int32_t fullScaleBits = 0x3f800000; // 1.0f
    constexpr std::int32_t negativeZeroBits = std::numeric_limits<std::int32_t>::min();
    std::int32_t beyond = 0, negativeZero = 0;
    for (std::size_t ch = 0; ch < numChannels; ++ch)
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            std::int32_t bits;
            std::memcpy (&bits, channels[ch] + i, sizeof bits);
            beyond |= static_cast<std::int32_t> ((bits & 0x7fffffff) > fullScaleBits);
            negativeZero |= static_cast<std::int32_t> (bits == negativeZeroBits);
        }
    return { beyond == 0, negativeZero != 0 };
}
} // namespace VornKernels
