#include "LoudnessMeter.h"

#include "kernels/MeterFeeds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

#if VORN_CAN_BUILD_AVX2
// Two channels are measured with the wide feed (AVX2) for samples that none of the guards against
// non-finite and overflowing samples could act on.
bool canMeasureWide (const LoudnessMeter& meter, const float* const* channels, std::size_t numSamples) noexcept
{
    // The guards act only on a sample that is not finite, or on one whose filtered value leaves the
    // float range. Samples up to 1e15 into modest states stay many orders of magnitude inside it
    // (the sections' gains are small), so for those the guarded and unguarded arithmetic agree.
    constexpr float largestSample = 1e15f;
    if (numSamples < WideMeterFeed::startingFrames || ! meter.filtersAreModest())
        return false;

    using Lanes = float __attribute__ ((vector_size (16)));
    using LaneBits = std::int32_t __attribute__ ((vector_size (16)));
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        const float* const samples = channels[ch];
        LaneBits within = LaneBits {} - 1; // a NaN compares false and clears its lane
        std::size_t i = 0;
        for (; i + 4 <= numSamples; i += 4)
        {
            Lanes group;
            std::memcpy (&group, samples + i, sizeof group);
            within &= (group <= largestSample) & (group >= -largestSample);
        }
        for (int lane = 0; lane < 4; ++lane)
            if (within[lane] == 0)
                return false;
        for (; i < numSamples; ++i)
            if (! (std::abs (samples[i]) <= largestSample))
                return false;
    }
    return true;
}

__attribute__ ((target ("avx2"))) void measureWide (LoudnessMeter& meter, const float* const* channels, std::size_t numSamples) noexcept
{
    const float* const left = channels[0];
    const float* const right = channels[1];
    WideMeterFeed feed (meter, { left[0], right[0] }, { left[1], right[1] });
    for (std::size_t i = WideMeterFeed::startingFrames; i < numSamples; ++i)
        feed.addWithoutGuards ({ left[i], right[i] });
    feed.finish (numSamples);
}
#endif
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
        if (instructionSet == InstructionSet::avx2 && canMeasureWide (*this, channels, numSamples))
        {
            measureWide (*this, channels, numSamples);
            break;
        }
#endif
        measureChannels<2> (*this, channels, numSamples);
        break;
    default: measureChannels<0> (*this, channels, numSamples); break;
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
