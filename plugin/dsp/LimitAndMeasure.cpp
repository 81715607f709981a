#include "LimitAndMeasure.h"

#include "LoudnessMeter.h"
#include "TruePeakLimiter.h"
#include "kernels/DrySurvey.h"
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
    case 0: LimiterChunks::run<0, MeterFeed<0>> (limiter, channels, numSamples, &meter); break; // no channels: the state moves on
    }
}

namespace
{
template <std::size_t m>
void runOnePass (TruePeakLimiter& limiter, LoudnessMeter& meter, float* const* channels, std::size_t numSamples,
                 const VornKernels::ChunkCrossfade& fade, bool outputIsInput) noexcept
{
    using VornKernels::ChunkOutput;
    if (outputIsInput)
        LimiterChunks::run<m, MeterFeed<m>, ChunkOutput::input> (limiter, channels, numSamples, &meter);
    else
        LimiterChunks::run<m, MeterFeed<m>, ChunkOutput::crossfaded> (limiter, channels, numSamples, &meter, &fade);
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
        meter.getShortTermLength() == 0 || ! (limiter.getCeiling() <= 1.0f) || ! meter.filtersAreModest())
        return false;
    const auto dry = VornKernels::surveyDry (crossfade.dry, limited, numSamples);
    if (! dry.withinFullScale)
        return false;

    // Bypassed with the ramp at rest (v = 1 throughout), each output sample is limited * 0 + dry:
    // the dry sample itself, as the limited one is finite, except that a dry -0 meeting a positive
    // limited sample gives +0. With the dry samples in place and none of them -0, the output is the
    // input as it stands: the limiter only moves on, and the meter measures the input.
    bool dryInPlace = true;
    for (std::size_t ch = 0; ch < limited; ++ch)
        dryInPlace = dryInPlace && crossfade.dry[ch] == channels[ch];
    const bool outputIsInput = crossfade.ramp == nullptr && crossfade.value == 1.0f && dryInPlace && ! dry.negativeZero;

    VornKernels::ChunkCrossfade fade {};
    for (std::size_t ch = 0; ch < limited; ++ch)
        fade.dry[ch] = crossfade.dry[ch];
    fade.ramp = crossfade.ramp;
    fade.value = crossfade.value;

    if (limited == 1)
        runOnePass<1> (limiter, meter, channels, numSamples, fade, outputIsInput);
    else
        runOnePass<2> (limiter, meter, channels, numSamples, fade, outputIsInput);
    return true;
}
