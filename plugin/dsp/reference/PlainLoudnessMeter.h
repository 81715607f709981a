#pragma once

#include "../DesignConstants.h"
#include "../KWeighting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** The loudness meter's algorithm written out plainly, one sample at a time, as the product defines
    it: on finite input LoudnessMeter must give exactly these readings and filter states, bit for
    bit, for any block sizes. It has no protection against non-finite or overflowing samples: once
    it meets one, its readings stay broken until the next prepare (the product's do not). */
struct PlainLoudnessMeter
{
    double sampleRate = 48000.0;
    std::size_t numChannels = 2;
    Biquad shelf[2], highPass[2];
    std::vector<double> history; // per-sample energies, one slot per sample of the short-term window
    std::size_t momentaryLength = 0, shortTermLength = 0;
    std::size_t writeIndex = 0;   // the slot the next sample's energy goes to
    std::size_t leavingIndex = 0; // the slot written momentaryLength samples before it
    std::size_t filled = 0;       // samples since the prepare, up to shortTermLength
    double momentarySum = 0.0, shortTermSum = 0.0;

    void prepare (double rate, std::size_t channels)
    {
        sampleRate = rate;
        numChannels = channels;
        shelf[0] = shelf[1] = KWeighting::shelfStage (rate);
        highPass[0] = highPass[1] = KWeighting::highPassStage (rate);
        momentaryLength = static_cast<std::size_t> (LoudnessDesign::momentarySeconds * rate);
        shortTermLength = static_cast<std::size_t> (LoudnessDesign::shortTermSeconds * rate);
        history.assign (shortTermLength, 0.0);
        writeIndex = filled = 0;
        leavingIndex = shortTermLength == 0 ? 0 : (shortTermLength - momentaryLength % shortTermLength) % shortTermLength;
        momentarySum = shortTermSum = 0.0;
    }

    /** Samples 0 to numSamples-1 of channels 0 to channelsToProcess-1. */
    void process (const float* const* channels, std::size_t channelsToProcess, std::size_t numSamples)
    {
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            // The sample's energy: the K-weighted samples squared, summed over the channels.
            double energy = 0.0;
            for (std::size_t ch = 0; ch < channelsToProcess; ++ch)
            {
                const float weighted = highPass[ch].process (shelf[ch].process (channels[ch][i]));
                energy = energy + static_cast<double> (weighted) * static_cast<double> (weighted);
            }

            // Into the ring, and into both running sums; the momentary sum loses the energy that
            // entered momentaryLength samples ago (0 while its window is still filling).
            const double leavingShortTerm = history[writeIndex];
            history[writeIndex] = energy;
            momentarySum = momentarySum + energy;
            shortTermSum = shortTermSum + (energy - leavingShortTerm);
            momentarySum = momentarySum - history[leavingIndex];

            if (++writeIndex == shortTermLength)
                writeIndex = 0;
            if (++leavingIndex == shortTermLength)
                leavingIndex = 0;
            if (filled < shortTermLength)
                filled = filled + 1;
        }
    }

    /** The mean of the last count energies in LUFS, or silence. */
    static float loudness (double sum, std::size_t count)
    {
        if (count == 0)
            return LoudnessDesign::silenceLufs;
        const double meanSquare = sum / static_cast<double> (count);
        if (! (meanSquare > LoudnessDesign::meanSquareFloor))
            return LoudnessDesign::silenceLufs;
        return static_cast<float> (10.0 * std::log10 (meanSquare) - LoudnessDesign::lufsOffset);
    }

    float getMomentaryLufs() const { return loudness (momentarySum, std::min (momentaryLength, filled)); }
    float getShortTermLufs() const { return loudness (shortTermSum, filled); }
};
