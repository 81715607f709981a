#include "TruePeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace
{
// One-pole glide of the input gain: a time constant of 500 samples at any rate.
constexpr float inputGainGlide = 0.002f;

// The lookahead is 2 ms, but never shorter than 8 samples.
constexpr double lookaheadSeconds = 0.002;
constexpr double minimumLookahead = 8.0;

float decibelsToGain (float decibels) noexcept
{
    return std::pow (10.0f, decibels / 20.0f);
}

// Catmull-Rom cubic through y0..y3, evaluated between y1 and y2 at t, with t2 = t * t and
// t3 = t * t * t passed in exactly. The order of operations is part of the result.
inline float catmullRom (float y0, float y1, float y2, float y3, float t, float t2, float t3) noexcept
{
    return 0.5f * (2.0f * y1 + (y2 - y0) * t + (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3) * t2
                   + (-y0 + 3.0f * y1 - 3.0f * y2 + y3) * t3);
}
} // namespace

std::size_t TruePeakLimiter::lookaheadForRate (double rate) noexcept
{
    return static_cast<std::size_t> (std::max (lookaheadSeconds * rate, minimumLookahead));
}

void TruePeakLimiter::prepare (double newSampleRate, std::size_t newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp<std::size_t> (newNumChannels, 1, maxChannels);
    lookahead = lookaheadForRate (sampleRate);
    attackStep = 1.0f / static_cast<float> (lookahead);

    for (auto& line : delay)
        line.assign (lookahead, 0.0f);

    writePos = 0;
    gain = 1.0f;
    inputGain = 1.0f;
    inputGainTarget = 1.0f;
    peakHistory.fill (0.0f);
}

void TruePeakLimiter::setParameters (float ceilingDb, float releaseMs, float gainDb) noexcept
{
    ceiling = decibelsToGain (ceilingDb);

    // The time constant in samples is formed in double precision; quotient and exponential in single.
    const auto releaseSamples = static_cast<float> (static_cast<double> (std::max (releaseMs, 1.0f)) * 0.001 * sampleRate);
    releaseCoeff = std::exp (-1.0f / releaseSamples);

    inputGainTarget = decibelsToGain (gainDb);
}

void TruePeakLimiter::process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept
{
    const auto m = std::min (numChannelsToProcess, numChannels);

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        inputGain = inputGain + (inputGainTarget - inputGain) * inputGainGlide;

        // Gain the input and take the linked peak of this sample over the channels.
        float peak = 0.0f;
        for (std::size_t ch = 0; ch < m; ++ch)
        {
            const float x = channels[ch][i] * inputGain;
            channels[ch][i] = x;
            peak = std::max (std::abs (x), peak);
        }

        peakHistory[0] = peakHistory[1];
        peakHistory[1] = peakHistory[2];
        peakHistory[2] = peakHistory[3];
        peakHistory[3] = peak;

        // True-peak estimate between the two middle history values, at three quarter points.
        const float y0 = peakHistory[0], y1 = peakHistory[1], y2 = peakHistory[2], y3 = peakHistory[3];
        const float p1 = std::abs (catmullRom (y0, y1, y2, y3, 0.25f, 0.0625f, 0.015625f));
        const float p2 = std::abs (catmullRom (y0, y1, y2, y3, 0.5f, 0.25f, 0.125f));
        const float p3 = std::abs (catmullRom (y0, y1, y2, y3, 0.75f, 0.5625f, 0.421875f));
        const float truePeak = std::max ({ y1, y2, p1, p2, p3 });

        // A peak exactly at the ceiling asks for no reduction; a NaN estimate asks for none either.
        const float target = truePeak > ceiling ? ceiling / truePeak : 1.0f;

        if (gain > target)
            gain = std::max (gain - attackStep, target);
        else
            gain = target - (target - gain) * releaseCoeff;

        for (std::size_t ch = 0; ch < m; ++ch)
        {
            auto& slot = delay[ch][writePos];
            const float delayed = slot;
            slot = channels[ch][i];

            float out = delayed * gain;
            out = std::min (out, ceiling);
            out = std::max (out, -ceiling);

            // A NaN from the input (or an infinite sample met by a zero gain) leaves as silence,
            // so that the host and the meter never receive it; finite input never lands here.
            if (std::isnan (out))
                out = 0.0f;

            channels[ch][i] = out;
        }

        writePos = (writePos + 1) % lookahead;
    }
}
