#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

class LoudnessMeter;

/** Input gain stage and lookahead true-peak limiter, working in place on one or two linked
    channels in single precision.

    Per sample: a smoothed input gain, a true-peak estimate by cubic interpolation of the
    linked per-sample peak, a gain computer with linear attack over the lookahead and
    exponential release, the lookahead delay, and a final clamp to the ceiling.

    The work is done in chunks of up to chunkLength samples: the gained samples, their linked
    peaks, the gain each sample asks for and the gained, clamped output are computed a group of
    samples at a time (four, or eight with AVX2), since no sample depends on another there; only
    the gain itself, which follows its own previous value, is stepped one sample at a time. Every
    sample takes exactly the arithmetic described above, in the same order and precision, on
    either instruction path.
*/
class TruePeakLimiter
{
public:
    static constexpr std::size_t maxChannels = 2;

    /** Samples worked on together; longer blocks are processed in chunks of this length. */
    static constexpr std::size_t chunkLength = 512;

    /** Room in each delay line behind the held samples: the held samples move back to the front
        of the line only when the next chunk would not fit. */
    static constexpr std::size_t lineRoom = 2 * chunkLength;

    /** Length of the stretches in which the gain steps through one while the meter measures the
        one before (see TruePeakLimiterSteps.inl). */
    static constexpr std::size_t pipelineLength = 16;

    /** Derives the lookahead from the rate and clears every delay line, gain and history. */
    void prepare (double newSampleRate, std::size_t newNumChannels);

    /** Sets the ceiling (dBTP), the release time (ms, at least 1) and the input gain (dB) for the
        samples that follow; called once at the start of every block. */
    void setParameters (float ceilingDb, float releaseMs, float gainDb) noexcept;

    /** Processes samples 0 to numSamples-1 of channels 0 to numChannelsToProcess-1 in place;
        numChannelsToProcess must not exceed the prepared channel count. */
    void process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept;

    /** The same, and then meter.process on the limited samples of the channels the limiter
        processed, in one pass: each output frame is measured as it leaves the limiter, so the
        meter's filters run alongside the limiter's gain instead of after it. The result is
        exactly that of the two calls one after the other. */
    void process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples, LoudnessMeter& meter) noexcept;

    float getGain() const noexcept { return gain; }
    std::size_t getLatencySamples() const noexcept { return lookahead; }

    /** Lookahead in samples for a rate: 2 ms, at least 8 samples. */
    static std::size_t lookaheadForRate (double rate) noexcept;

private:
    template <std::size_t channelCount, typename Measure>
    void processChannels (float* const* channels, std::size_t numSamples, LoudnessMeter* meter) noexcept;

    double sampleRate = 48000.0;
    std::size_t numChannels = 2;
    std::size_t lookahead = 96;
    float attackStep = 0.01f;
    float gain = 1.0f;
    float ceiling = 1.0f;
    float releaseCoeff = 0.99f;

    // One delay line per channel, kept in time order: from lineStart on, the last L gained
    // samples, oldest first, then room for more. A chunk's gained samples go in behind the L held
    // ones, so that its output sample k reads the slot k places after lineStart; then lineStart
    // moves on by the chunk's length. When the room runs out, the held samples move to the front.
    std::array<std::vector<float>, maxChannels> delay;
    std::size_t lineStart = 0;

    std::array<float, 4> peakHistory {}; // oldest first
    float inputGain = 1.0f;
    float inputGainTarget = 1.0f;

    // The settings last converted by setParameters (NaN: none yet), so that a block whose settings
    // have not moved skips the conversions.
    float lastCeilingDb = std::numeric_limits<float>::quiet_NaN();
    float lastReleaseMs = std::numeric_limits<float>::quiet_NaN();
    float lastGainDb = std::numeric_limits<float>::quiet_NaN();

    // Per-chunk work space, sized in prepare: the input gain of each sample, the linked peaks
    // (behind the three newest of peakHistory), the gain each sample's estimate asks for, and the
    // gain applied to each sample.
    std::vector<float> inputGains, peaks, targets, gains;

    // Whether this limiter's chunk work uses AVX2 instructions (WideInstructions): decided in prepare.
    bool wideInstructions = false;
};
