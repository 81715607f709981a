#include "LimitAndMeasure.h"

#include "LoudnessMeter.h"
#include "TruePeakLimiter.h"
#include "kernels/LimiterChunks.h"
#include "kernels/MeterFeeds.h"

#include <algorithm>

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
