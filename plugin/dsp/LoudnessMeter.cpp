#include "LoudnessMeter.h"

#include "WideInstructions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Stage 1, the high shelf. 2 * pi * 1681.97 Hz, divided by the rate, is its angular frequency.
constexpr double shelfOmegaTimesRate = 10568.129191116848;
// Shelf gain A = 10 ^ (3.9999 / 40), and the values derived from it, taken as these literals.
constexpr double shelfA = 1.2589181648578096;
constexpr double shelfAPlusOne = 2.2589181648578096;
constexpr double shelfAMinusOne = 0.2589181648578096;
constexpr double shelfTwoA = 2.517836329715619;
// 2 * Q of the shelf, and 2 * sqrt (A).
constexpr double shelfTwoQ = 1.4142;
constexpr double shelfTwoSqrtA = 2.2440304497558046;

// Stage 2, the high-pass with Q = 0.5. 2 * pi * 38.135 Hz, divided by the rate, is its angular frequency.
constexpr double highPassOmegaTimesRate = 239.6092716892935;

constexpr double momentarySeconds = 0.4;
constexpr double shortTermSeconds = 3.0;

// A mean square at or below this is silence (-120 dB); it also absorbs the small residue that
// the running sums keep after loud passages.
constexpr double meanSquareFloor = 1e-12;
// Offset from the mean square of the K-weighted signal to LUFS.
constexpr double lufsOffset = 0.691;

float loudnessOf (double sum, std::size_t count) noexcept
{
    if (count == 0)
        return LoudnessMeter::silenceLufs;

    const double meanSquare = sum / static_cast<double> (count);

    // Written so that a mean square that is not a number reads as silence too.
    if (! (meanSquare > meanSquareFloor))
        return LoudnessMeter::silenceLufs;

    return static_cast<float> (10.0 * std::log10 (meanSquare) - lufsOffset);
}
} // namespace

void LoudnessMeter::prepare (double newSampleRate, std::size_t newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::min (newNumChannels, maxChannels);

    Biquad shelfSection;
    {
        const double w = shelfOmegaTimesRate / sampleRate;
        const double sw = std::sin (w);
        const double cw = std::cos (w);
        const double u = sw / shelfTwoQ * shelfTwoSqrtA;
        const double a0 = shelfAPlusOne - shelfAMinusOne * cw + u;

        shelfSection.b0 = shelfA * (shelfAPlusOne + shelfAMinusOne * cw + u) / a0;
        shelfSection.b1 = -shelfTwoA * (shelfAMinusOne + shelfAPlusOne * cw) / a0;
        shelfSection.b2 = shelfA * (shelfAPlusOne + shelfAMinusOne * cw - u) / a0;
        shelfSection.a1 = 2.0 * (shelfAMinusOne - shelfAPlusOne * cw) / a0;
        shelfSection.a2 = (shelfAPlusOne - shelfAMinusOne * cw - u) / a0;
    }

    Biquad highPassSection;
    {
        const double w = highPassOmegaTimesRate / sampleRate;
        const double sw = std::sin (w);
        const double cw = std::cos (w);
        const double a0 = 1.0 + sw;

        highPassSection.b0 = 0.5 * (1.0 + cw) / a0;
        highPassSection.b1 = -(1.0 + cw) / a0;
        highPassSection.b2 = highPassSection.b0;
        highPassSection.a1 = -2.0 * cw / a0;
        highPassSection.a2 = (1.0 - sw) / a0;
    }

    // Both pairs get their coefficients whatever the channel count, so that every section is valid.
    shelf.fill (shelfSection);
    highPass.fill (highPassSection);

    momentaryLength = static_cast<std::size_t> (momentarySeconds * sampleRate);
    shortTermLength = static_cast<std::size_t> (shortTermSeconds * sampleRate);

    history.assign (shortTermLength, 0.0);
    writeIndex = 0;
    leavingIndex = shortTermLength == 0 ? 0 : (shortTermLength - momentaryLength % shortTermLength) % shortTermLength;
    filled = 0;
    momentarySum = 0.0;
    shortTermSum = 0.0;

    wideInstructions = WideInstructions::available();
}

void LoudnessMeter::process (const float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept
{
    // Without a ring (not prepared, or a rate below 1/3 Hz) there is nowhere to measure into.
    if (shortTermLength == 0)
        return;

    // The channel count is fixed for the whole block, so the per-sample loops are unrolled for it.
    switch (std::min (numChannelsToProcess, numChannels))
    {
    case 1: processChannels<1> (channels, numSamples); break;
    case 2:
#if defined(VORN_WIDE_INSTRUCTIONS)
        if (wideInstructions && canMeasureWide (channels, numSamples))
        {
            measureWide (channels, numSamples);
            break;
        }
#endif
        processChannels<2> (channels, numSamples);
        break;
    default: processChannels<0> (channels, numSamples); break;
    }
}

#if defined(VORN_WIDE_INSTRUCTIONS)
bool LoudnessMeter::canMeasureWide (const float* const* channels, std::size_t numSamples) const noexcept
{
    // The guards act only on a sample that is not finite, or on one whose filtered value leaves the
    // float range. Samples up to 1e15 into states up to 1e20 stay many orders of magnitude inside
    // it (the sections' gains are small), so for those the guarded and unguarded arithmetic agree.
    constexpr float largestSample = 1e15f;
    constexpr double largestState = 1e20;
    if (numSamples < WideFeed::startingFrames)
        return false;
    for (const auto* sections : { &shelf, &highPass })
        for (const auto& section : *sections)
            if (! (std::abs (section.z1) <= largestState && std::abs (section.z2) <= largestState))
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

__attribute__ ((target ("avx2"))) void LoudnessMeter::measureWide (const float* const* channels, std::size_t numSamples) noexcept
{
    const float* const left = channels[0];
    const float* const right = channels[1];
    WideFeed feed (*this, { left[0], right[0] }, { left[1], right[1] });
    for (std::size_t i = WideFeed::startingFrames; i < numSamples; ++i)
        feed.addWithoutGuards ({ left[i], right[i] });
    feed.finish (numSamples);
}
#endif

template <std::size_t k>
void LoudnessMeter::processChannels (const float* const* channels, std::size_t numSamples) noexcept
{
    Feed<k> feed (*this);
    std::array<float, k> frame {};
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        for (std::size_t ch = 0; ch < k; ++ch)
            frame[ch] = channels[ch][i];
        feed.add (frame);
    }
    feed.finish (numSamples);
}

float LoudnessMeter::getMomentaryLufs() const noexcept { return loudnessOf (momentarySum, std::min (momentaryLength, filled)); }

float LoudnessMeter::getShortTermLufs() const noexcept { return loudnessOf (shortTermSum, filled); }
