#pragma once

#include "../DesignConstants.h"
#include "../LimiterSettings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** The limiter's algorithm written out plainly, one sample at a time, as the product defines it:
    TruePeakLimiter must give exactly this output, gain and delay-line content, bit for bit, for
    any sequence of settings and block sizes. It has no protection against non-finite input (the
    product's clamp turns a NaN into silence); fed only finite samples, the two agree. */
struct PlainLimiter
{
    double sampleRate = 48000.0;
    std::size_t numChannels = 2;
    std::size_t lookahead = 96; // L: the delay and attack length in samples
    std::size_t writePos = 0;   // the delay-line slot read and written by the next sample
    float attackStep = 0.01f;   // the largest fall of the gain per sample, 1 / L
    float gain = 1.0f;          // the limiter gain, linear
    float ceiling = 1.0f;       // linear
    float releaseCoeff = 0.99f;
    std::vector<float> delay[2];
    float peakHistory[4] = { 0.0f, 0.0f, 0.0f, 0.0f }; // the last four linked peaks y0..y3, oldest first
    float inputGain = 1.0f;
    float inputGainTarget = 1.0f;

    void prepare (double rate, std::size_t channels)
    {
        sampleRate = rate;
        numChannels = channels;
        lookahead = LimiterMath::lookaheadForRate (rate);
        attackStep = 1.0f / static_cast<float> (lookahead);
        delay[0].assign (lookahead, 0.0f);
        delay[1].assign (lookahead, 0.0f);
        writePos = 0;
        gain = inputGain = inputGainTarget = 1.0f;
        std::fill (std::begin (peakHistory), std::end (peakHistory), 0.0f);
    }

    void setSettings (const LimiterSettings& settings)
    {
        ceiling = LimiterMath::decibelsToGain (settings.ceilingDb);
        releaseCoeff = LimiterMath::releaseCoefficient (settings.releaseMs, sampleRate);
        inputGainTarget = LimiterMath::decibelsToGain (settings.gainDb);
    }

    /** The Catmull-Rom cubic through y0..y3, between y1 and y2, at the fraction t. */
    float cubicBetweenMiddlePeaks (float t) const
    {
        const float y0 = peakHistory[0], y1 = peakHistory[1], y2 = peakHistory[2], y3 = peakHistory[3];
        return 0.5f * (2.0f * y1 + (y2 - y0) * t + (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3) * (t * t) +
                       (-y0 + 3.0f * y1 - 3.0f * y2 + y3) * (t * t * t));
    }

    /** Samples 0 to numSamples-1 of channels 0 to channelsToProcess-1, in place. */
    void process (float* const* channels, std::size_t channelsToProcess, std::size_t numSamples)
    {
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            // 1. Input gain: a one-pole glide towards the target.
            inputGain = inputGain + (inputGainTarget - inputGain) * LimiterDesign::inputGainGlide;

            // 2. The gained samples, and their linked peak over the channels.
            float peak = 0.0f;
            float gained[2] = { 0.0f, 0.0f };
            for (std::size_t ch = 0; ch < channelsToProcess; ++ch)
            {
                gained[ch] = channels[ch][i] * inputGain;
                channels[ch][i] = gained[ch];
                peak = std::max (std::abs (gained[ch]), peak);
            }

            // 3. The peak history moves on by one.
            peakHistory[0] = peakHistory[1];
            peakHistory[1] = peakHistory[2];
            peakHistory[2] = peakHistory[3];
            peakHistory[3] = peak;

            // 4. True-peak estimate between y1 and y2: the two samples and the cubic at three quarter points.
            float truePeak = std::max (peakHistory[1], peakHistory[2]);
            truePeak = std::max (truePeak, std::abs (cubicBetweenMiddlePeaks (0.25f)));
            truePeak = std::max (truePeak, std::abs (cubicBetweenMiddlePeaks (0.5f)));
            truePeak = std::max (truePeak, std::abs (cubicBetweenMiddlePeaks (0.75f)));

            // 5. The gain that brings the estimate down to the ceiling.
            const float target = truePeak > ceiling ? ceiling / truePeak : 1.0f;

            // 6. Linear attack, never below the target; otherwise exponential release towards it.
            if (gain > target)
                gain = std::max (gain - attackStep, target);
            else
                gain = target - (target - gain) * releaseCoeff;

            // 7. The sample from L samples ago, at the present gain, clamped to the ceiling.
            for (std::size_t ch = 0; ch < channelsToProcess; ++ch)
            {
                const float delayed = delay[ch][writePos];
                delay[ch][writePos] = gained[ch];
                float out = delayed * gain;
                out = std::min (out, ceiling);
                out = std::max (out, -ceiling);
                channels[ch][i] = out;
            }

            // 8. The delay lines are rings of L slots.
            if (++writePos == lookahead)
                writePos = 0;
        }
    }
};
