#pragma once

#include "../BypassRamp.h"
#include "../DesignConstants.h"
#include "../LimiterSettings.h"
#include "PlainLimiter.h"
#include "PlainLoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** The audio path written out plainly, one block at a time, as the product defines it: input peak,
    bypass target, dry copy, limiter, bypass crossfade (the 10 ms linear ramp, BypassRamp.h), loudness
    of the result, and the five published values. AudioPath must publish exactly these values and
    produce exactly this output, bit for bit, on finite input on one or two channels. */
struct PlainAudioPath
{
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
