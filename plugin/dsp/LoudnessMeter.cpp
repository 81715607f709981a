#include "LoudnessMeter.h"

#include "kernels/MeterFeeds.h"

#include <algorithm>
#include <cmath>

namespace
{
float loudnessOf (double sum, std::size_t count) noexcept
{
    if (count == 0)
        return LoudnessMeter::silenceLufs;

    const double meanSquare = sum / static_cast<double> (count);

    // Written so that a mean square that is not a number reads as silence too.
    if (! (meanSquare > LoudnessDesign::meanSquareFloor))
        return LoudnessMeter::silenceLufs;

    return static_cast<float> (10.0 * std::log10 (meanSquare) - LoudnessDesign::lufsOffset);
}

template <std::size_t k>
void measureChannels (LoudnessMeter& meter, const float* const* channels, std::size_t numSamples) noexcept
{
    MeterFeed<k> feed (meter);
    std::array<float, k> frame {};
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        for (std::size_t ch = 0; ch < k; ++ch)
            frame[ch] = channels[ch][i];
        feed.add (frame);
    }
    feed.finish (numSamples);
}

} // namespace

void LoudnessMeter::prepare (double newSampleRate, std::size_t newNumChannels, InstructionSet instructions)
{
    sampleRate = newSampleRate;
    numChannels = std::min (newNumChannels, maxChannels);

    // Both pairs get their coefficients whatever the channel count, so that every section is valid.
    shelf.fill (KWeighting::shelfStage (sampleRate));
    highPass.fill (KWeighting::highPassStage (sampleRate));

    momentaryLength = static_cast<std::size_t> (LoudnessDesign::momentarySeconds * sampleRate);
    shortTermLength = static_cast<std::size_t> (LoudnessDesign::shortTermSeconds * sampleRate);

    history.assign (shortTermLength, 0.0);
    writeIndex = 0;
    leavingIndex = shortTermLength == 0 ? 0 : (shortTermLength - momentaryLength % shortTermLength) % shortTermLength;
    filled = 0;
    momentarySum = 0.0;
    shortTermSum = 0.0;

    instructionSet = usableInstructionSet (instructions);
}

void LoudnessMeter::process (const float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept
{
    // Without a ring (not prepared, or a rate below 1/3 Hz) there is nowhere to measure into.
    if (shortTermLength == 0)
        return;

    // The channel count is fixed for the whole block, so the per-sample loops are unrolled for it.
    switch (std::min (numChannelsToProcess, numChannels))
    {
    case 1: measureChannels<1> (*this, channels, numSamples); break;
    case 2:
#if VORN_CAN_BUILD_AVX2
        // Two channels take the wide feed for blocks that none of its guards could act on.
        if (instructionSet == InstructionSet::avx2 && canMeasureWide (*this, channels, numSamples))
        {
            measureWide (*this, channels, numSamples);
            break;
        }
#endif
        measureChannels<2> (*this, channels, numSamples);
        break;
    case 0: measureChannels<0> (*this, channels, numSamples); break; // no channels: silence is measured
    }
}

bool LoudnessMeter::filtersAreModest() const noexcept
{
    constexpr double largestState = 1e20;
    for (std::size_t ch = 0; ch < maxChannels; ++ch)
        for (const auto* section : { &shelf[ch], &highPass[ch] })
            if (! (std::abs (section->z1) <= largestState && std::abs (section->z2) <= largestState))
                return false;
    return true;
}

float LoudnessMeter::getMomentaryLufs() const noexcept { return loudnessOf (momentarySum, std::min (momentaryLength, filled)); }

float LoudnessMeter::getShortTermLufs() const noexcept { return loudnessOf (shortTermSum, filled); }
