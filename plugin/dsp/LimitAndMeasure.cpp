#include "LimitAndMeasure.h"

#include "LoudnessMeter.h"
#include "TruePeakLimiter.h"
#include "kernels/LimiterChunks.h"
#include "kernels/MeterFeeds.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

void limitAndMeasure (TruePeakLimiter& limiter, LoudnessMeter& meter, float* const* channels, std::size_t numChannels,
                      std::size_t numSamples) noexcept
{
    const auto limited = std::min (numChannels, limiter.getNumChannels());
    const auto measured = std::min (numChannels, meter.getNumChannels());

    // The meter measures the channels the limiter produced, whose samples are finite and within the
    // ceiling; with any other channels, or a ceiling above full scale, it takes the two passes.
    if (measured != limited || meter.getShortTermLength() == 0 || ! (limiter.getCeiling() <= 1.0f))
    {
        limiter.process (channels, numChannels, numSamples);
        meter.process (channels, measured, numSamples);
        return;
    }

    switch (limited)
    {
    case 1: LimiterChunks::run<1, MeterFeed<1>> (limiter, channels, numSamples, &meter); break;
    case 2: LimiterChunks::run<2, MeterFeed<2>> (limiter, channels, numSamples, &meter); break;
    default: LimiterChunks::run<0, MeterFeed<0>> (limiter, channels, numSamples, &meter); break;
    }
}

namespace
{
/** Whether every sample of the channels lies within full scale (a NaN does not). A float's
    magnitude orders as its bits without the sign, NaNs above infinity, so each sample takes one
    integer comparison, which the compiler does a vector of samples at a time. */
bool withinFullScale (const float* const* channels, std::size_t numChannels, std::size_t numSamples) noexcept
{
    constexpr std::int32_t fullScaleBits = 0x3f800000; // 1.0f
    std::int32_t beyond = 0;
    for (std::size_t ch = 0; ch < numChannels; ++ch)
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            std::int32_t bits;
            std::memcpy (&bits, channels[ch] + i, sizeof bits);
            beyond |= static_cast<std::int32_t> ((bits & 0x7fffffff) > fullScaleBits);
        }
    return beyond == 0;
}

} // namespace

bool limitCrossfadeAndMeasure (TruePeakLimiter& limiter, LoudnessMeter& meter, float* const* channels, std::size_t numChannels,
                               std::size_t numSamples, const BypassCrossfade& crossfade) noexcept
{
    const auto limited = std::min (numChannels, limiter.getNumChannels());
    const auto measured = std::min (numChannels, meter.getNumChannels());

    // The one pass measures without the meter's guards: the crossfaded samples must be finite and
    // within full scale, as the limited ones are, so the dry ones must be too, and the meter's
    // filters must not still hold the echo of an overflowing stretch.
    if (numSamples == 0 || limited != numChannels || measured != limited || (limited != 1 && limited != 2) ||
        meter.getShortTermLength() == 0 || ! (limiter.getCeiling() <= 1.0f) || ! withinFullScale (crossfade.dry, limited, numSamples) ||
        ! meter.filtersAreModest())
        return false;

    VornKernels::ChunkCrossfade fade {};
    for (std::size_t ch = 0; ch < limited; ++ch)
        fade.dry[ch] = crossfade.dry[ch];
    fade.ramp = crossfade.ramp;
    fade.value = crossfade.value;

    if (limited == 1)
        LimiterChunks::run<1, MeterFeed<1>, true> (limiter, channels, numSamples, &meter, &fade);
    else
        LimiterChunks::run<2, MeterFeed<2>, true> (limiter, channels, numSamples, &meter, &fade);
    return true;
}
