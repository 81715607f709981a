#pragma once

#include <array>
#include <cstddef>
#include <vector>

/** Input gain stage and lookahead true-peak limiter, working in place on one or two linked
    channels in single precision.

    Per sample: a smoothed input gain, a true-peak estimate by cubic interpolation of the
    linked per-sample peak, a gain computer with linear attack over the lookahead and
    exponential release, the lookahead delay, and a final clamp to the ceiling.
*/
class TruePeakLimiter
{
public:
    static constexpr std::size_t maxChannels = 2;

    /** Derives the lookahead from the rate and clears every delay line, gain and history. */
    void prepare (double newSampleRate, std::size_t newNumChannels);

    /** Sets the ceiling (dBTP), the release time (ms, at least 1) and the input gain (dB) for the
        samples that follow; called once at the start of every block. */
    void setParameters (float ceilingDb, float releaseMs, float gainDb) noexcept;

    /** Processes samples 0 to numSamples-1 of channels 0 to numChannelsToProcess-1 in place;
        numChannelsToProcess must not exceed the prepared channel count. */
    void process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept;

    float getGain() const noexcept { return gain; }
    std::size_t getLatencySamples() const noexcept { return lookahead; }

    /** Lookahead in samples for a rate: 2 ms, at least 8 samples. */
    static std::size_t lookaheadForRate (double rate) noexcept;

private:
    template <std::size_t channelCount>
    void processChannels (float* const* channels, std::size_t numSamples) noexcept;

    double sampleRate = 48000.0;
    std::size_t numChannels = 2;
    std::size_t lookahead = 96;
    std::size_t writePos = 0;
    float attackStep = 0.01f;
    float gain = 1.0f;
    float ceiling = 1.0f;
    float releaseCoeff = 0.99f;
    std::array<std::vector<float>, maxChannels> delay;
    std::array<float, 4> peakHistory {}; // oldest first
    float inputGain = 1.0f;
    float inputGainTarget = 1.0f;
};
