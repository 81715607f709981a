#pragma once

#include "DelayLineMemory.h"
#include "InstructionSet.h"
#include "LimiterSettings.h"
#include "SettingTable.h"

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

/** The largest magnitudes, over the channels processed, of the samples a process call took in
    (before the input gain) and of those it left in the channels: 0 for an empty call. A NaN sample
    counts as no level, an infinite one as infinity. */
struct LimiterPeaks
{
    float input = 0.0f;
    float output = 0.0f;
};

/** Input gain stage and lookahead true-peak limiter, working in place on one or two linked
    channels in single precision.

    Per sample: a smoothed input gain, a true-peak estimate by cubic interpolation of the linked
    per-sample peak, a gain computer with linear attack over the lookahead and exponential release,
    the lookahead delay, and a final clamp to the ceiling. One gain serves both channels. The plain
    statement of that per-sample work is PlainLimiter (reference/PlainLimiter.h); this class gives
    exactly its output, bit for bit, on either instruction set, by doing the same arithmetic a
    group of samples at a time where no sample depends on another (kernels/LimiterChunks.h).
*/
class TruePeakLimiter
{
public:
    static constexpr std::size_t maxChannels = AudioPathDesign::maxChannels;

    /** Derives the lookahead from the rate and clears every delay line, gain and history. The
        block work runs on the given instruction set where the processor has it, and the delay lines
        are kept in the given storage where the system allows it. */
    void prepare (double newSampleRate, std::size_t newNumChannels, InstructionSet instructions = widestInstructionSet(),
                  DelayLineStorage storage = DelayLineStorage::ring);

    /** Sets the ceiling, the release time and the input gain for the samples that follow; called
        once at the start of every block. */
    void setSettings (const LimiterSettings& settings) noexcept;

    /** Processes samples 0 to numSamples-1 of channels 0 to numChannelsToProcess-1 in place;
        channels beyond the prepared count are left alone. */
    void process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept;

    /** The peaks of what the last process call took in and left (see LimiterPeaks). */
    const LimiterPeaks& getPeaks() const noexcept { return callPeaks; }

    /** The gain after the last sample processed: linear, 0 < gain <= 1. */
    float getGain() const noexcept { return gain; }

    /** The linear ceiling of the present settings. */
    float getCeiling() const noexcept { return ceiling; }

    std::size_t getLatencySamples() const noexcept { return lookahead; }
    std::size_t getNumChannels() const noexcept { return numChannels; }
    InstructionSet getInstructionSet() const noexcept { return instructionSet; }
    DelayLineStorage getDelayLineStorage() const noexcept { return delay.storage(); }

private:
    // The chunk work behind process() (kernels/LimiterChunks.h) reads and advances this state.
    friend struct LimiterChunks;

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
    // moves on by the chunk's length. When the room runs out, the held samples go back to the
    // front: in a ring (DelayLineMemory) they are already there, one turn of the ring earlier, and
    // only lineStart moves back; in plain memory they are copied there.
    DelayLineMemory delay;
    std::size_t lineStart = 0;

    std::array<float, 4> peakHistory {}; // the last four linked peaks, oldest first
    LimiterPeaks callPeaks;              // of the last process call
    float inputGain = 1.0f;
    float inputGainTarget = 1.0f;

    // While the input gain glides, each chunk also takes the glide's steps for the first samples
    // after it. They stay in inputGains from glideAheadAt on, for the next chunk, valid while the
    // target is the one they were taken towards: glideAheadTarget (NaN: none are held).
    float glideAheadTarget = std::numeric_limits<float>::quiet_NaN();
    std::size_t glideAheadAt = 0;

    // The settings last converted by setSettings (NaN: none yet), so that a block whose settings
    // have not moved skips the conversions.
    LimiterSettings lastSettings { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::quiet_NaN() };

    // The conversions of every legal gain, ceiling and release time (the release's for the rate).
    SettingTable gainTable, ceilingTable, releaseTable;

    // Work space for one chunk, sized in prepare: the input gain of each sample, the linked peaks
    // (behind the three newest of peakHistory), the gain each sample's estimate asks for, and the
    // gain applied to each sample.
    std::vector<float> inputGains, peaks, targets, gains;

    InstructionSet instructionSet = InstructionSet::baseline;
};
