#pragma once

#include "../DesignConstants.h"
#include "../LimiterSettings.h"
#include "PlainLimiter.h"
#include "PlainLoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** The processor's audio path written out plainly, one block at a time, as the product defines it:
    input peak, bypass target, dry copy, limiter, bypass crossfade, loudness of the result, and the
    five published values. VornProcessor::processBlock must publish exactly these values and
    produce exactly this output, bit for bit, on finite input in a mono or stereo layout. */
struct PlainAudioPath
{
    /** The 10 ms linear crossfade position, 0 = processed, 1 = dry: it moves towards its target in
        equal steps, one per sample, and lands on the target exactly. */
    struct BypassRamp
    {
        int rampLength = 0; // steps from one end to the other
        int stepsLeft = 0;
        float current = 0.0f, target = 0.0f, step = 0.0f;

        void prepare (double rate)
        {
            rampLength = static_cast<int> (std::floor (AudioPathDesign::bypassRampSeconds * rate));
            current = target;
            stepsLeft = 0;
        }

        void setTarget (float newTarget)
        {
            if (newTarget == target)
                return;
            target = newTarget;
            if (rampLength <= 0)
            {
                current = newTarget;
                stepsLeft = 0;
                return;
            }
            stepsLeft = rampLength;
            step = (target - current) / static_cast<float> (stepsLeft);
        }

        bool isRamping() const { return stepsLeft > 0; }

        float next()
        {
            if (! isRamping())
                return target;
            --stepsLeft;
            current = isRamping() ? current + step : target;
            return current;
        }
    };

    std::size_t numChannels = 2;
    PlainLimiter limiter;
    PlainLoudnessMeter meter;
    BypassRamp bypassMix;
    std::vector<std::vector<float>> dry;

    // The published values after the last block.
    float inputPeak = 0.0f, outputPeak = 0.0f, gainReductionDb = 0.0f;
    float momentaryLufs = LoudnessDesign::silenceLufs, shortTermLufs = LoudnessDesign::silenceLufs;

    void prepare (double rate, std::size_t channels)
    {
        numChannels = channels;
        limiter.prepare (rate, channels);
        meter.prepare (rate, channels);
        bypassMix.prepare (rate);
    }

    /** The largest magnitude of samples 0 to numSamples-1 over the channels. */
    float peakOf (const float* const* channels, std::size_t numSamples) const
    {
        float peak = 0.0f;
        for (std::size_t ch = 0; ch < numChannels; ++ch)
            for (std::size_t i = 0; i < numSamples; ++i)
                peak = std::max (peak, std::abs (channels[ch][i]));
        return peak;
    }

    /** One block of samples 0 to numSamples-1, in place, with the block's settings. */
    void process (float* const* channels, std::size_t numSamples, const LimiterSettings& settings, bool bypassed)
    {
        limiter.setSettings (settings);
        inputPeak = peakOf (channels, numSamples);
        bypassMix.setTarget (bypassed ? 1.0f : 0.0f);

        dry.resize (numChannels);
        for (std::size_t ch = 0; ch < numChannels; ++ch)
            dry[ch].assign (channels[ch], channels[ch] + numSamples);

        limiter.process (channels, numChannels, numSamples);

        if (bypassed || bypassMix.isRamping())
            for (std::size_t i = 0; i < numSamples; ++i)
            {
                const float mix = bypassMix.next();
                for (std::size_t ch = 0; ch < numChannels; ++ch)
                    channels[ch][i] = channels[ch][i] * (1.0f - mix) + dry[ch][i] * mix;
            }

        meter.process (channels, numChannels, numSamples);
        momentaryLufs = meter.getMomentaryLufs();
        shortTermLufs = meter.getShortTermLufs();
        outputPeak = peakOf (channels, numSamples);

        // While bypassed the limiter does not act on what is heard: no gain reduction is shown.
        gainReductionDb = bypassed ? 0.0f : -20.0f * std::log10 (std::max (limiter.gain, AudioPathDesign::smallestReportedGain));
    }
};
