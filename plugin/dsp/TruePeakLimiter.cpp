#include "TruePeakLimiter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
#endif

namespace
{
// One-pole glide of the input gain: a time constant of 500 samples at any rate.
constexpr float inputGainGlide = 0.002f;

// The lookahead is 2 ms, but never shorter than 8 samples.
constexpr double lookaheadSeconds = 0.002;
constexpr double minimumLookahead = 8.0;

// whenGreater if a > b, else otherwise, chosen without a branch: the limiter's choice between
// attack and release follows the signal and defeats branch prediction. (A NaN compares false.)
inline float selectIfGreater (float a, float b, float whenGreater, float otherwise) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 mask = _mm_cmpgt_ss (_mm_set_ss (a), _mm_set_ss (b));
    return _mm_cvtss_f32 (_mm_or_ps (_mm_and_ps (mask, _mm_set_ss (whenGreater)), _mm_andnot_ps (mask, _mm_set_ss (otherwise))));
#else
    return a > b ? whenGreater : otherwise;
#endif
}

float decibelsToGain (float decibels) noexcept { return std::pow (10.0f, decibels / 20.0f); }

// The Catmull-Rom cubic through y0..y3, evaluated between y1 and y2 at t (with t2 = t * t and
// t3 = t * t * t exact), from its three difference terms: d1 = y2 - y0,
// d2 = 2 * y0 - 5 * y1 + 4 * y2 - y3 and d3 = -y0 + 3 * y1 - 3 * y2 + y3. The terms are shared by
// the three evaluations; the order of operations is part of the result.
inline float catmullRom (float y1, float d1, float d2, float d3, float t, float t2, float t3) noexcept
{
    return 0.5f * (2.0f * y1 + d1 * t + d2 * t2 + d3 * t3);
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
    // The channel count is fixed for the whole block, so the per-sample loops are unrolled for it.
    switch (std::min (numChannelsToProcess, numChannels))
    {
    case 1: processChannels<1> (channels, numSamples); break;
    case 2: processChannels<2> (channels, numSamples); break;
    default: processChannels<0> (channels, numSamples); break;
    }
}

template <std::size_t m>
void TruePeakLimiter::processChannels (float* const* channels, std::size_t numSamples) noexcept
{
    // Working copies of the state, so that it stays in registers across the samples.
    float currentInputGain = inputGain, currentGain = gain;
    float y0 = peakHistory[0], y1 = peakHistory[1], y2 = peakHistory[2], y3 = peakHistory[3];
    std::size_t position = writePos;
    float* lines[maxChannels] = { delay[0].data(), delay[1].data() };
    const float limit = ceiling, target1 = inputGainTarget, step = attackStep, release = releaseCoeff;

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        currentInputGain = currentInputGain + (target1 - currentInputGain) * inputGainGlide;

        // Gain the input and take the linked peak of this sample over the channels.
        float gained[maxChannels] {};
        float peak = 0.0f;
        for (std::size_t ch = 0; ch < m; ++ch)
        {
            gained[ch] = channels[ch][i] * currentInputGain;
            peak = std::max (std::abs (gained[ch]), peak);
        }

        y0 = y1;
        y1 = y2;
        y2 = y3;
        y3 = peak;

        // True-peak estimate between the two middle history values, at three quarter points.
        const float d1 = y2 - y0;
        const float d2 = 2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3;
        const float d3 = -y0 + 3.0f * y1 - 3.0f * y2 + y3;
        const float p1 = std::abs (catmullRom (y1, d1, d2, d3, 0.25f, 0.0625f, 0.015625f));
        const float p2 = std::abs (catmullRom (y1, d1, d2, d3, 0.5f, 0.25f, 0.125f));
        const float p3 = std::abs (catmullRom (y1, d1, d2, d3, 0.75f, 0.5625f, 0.421875f));
        const float truePeak = std::max ({ y1, y2, p1, p2, p3 });

        // The gain that brings the estimate down to the ceiling, or 1 when it is at or below it (a
        // NaN estimate asks for no reduction either). The quotient is below 1 exactly when the
        // estimate is above the ceiling, so taking the smaller of the two decides without a branch.
        const float target = std::min (1.0f, limit / truePeak);

        // Linear attack, never below the target; otherwise exponential release towards it. Both
        // are computed and one is kept, which spares the loop a branch it cannot predict.
        const float attacked = std::max (currentGain - step, target);
        const float released = target - (target - currentGain) * release;
        currentGain = selectIfGreater (currentGain, target, attacked, released);

        for (std::size_t ch = 0; ch < m; ++ch)
        {
            const float delayed = lines[ch][position];
            lines[ch][position] = gained[ch];

            float out = delayed * currentGain;
            out = std::min (out, limit);
            out = std::max (out, -limit);

            // A NaN from the input (or an infinite sample met by a zero gain) leaves as silence,
            // so that the host and the meter never receive it; finite input never lands here.
            channels[ch][i] = out == out ? out : 0.0f;
        }

        if (++position == lookahead)
            position = 0;
    }

    inputGain = currentInputGain;
    gain = currentGain;
    peakHistory = { y0, y1, y2, y3 };
    writePos = position;
}
