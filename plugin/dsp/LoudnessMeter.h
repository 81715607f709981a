#pragma once

#include "DesignConstants.h"
#include "InstructionSet.h"
#include "KWeighting.h"

#include <array>
#include <cstddef>
#include <vector>

/** K-weighted loudness of one or two channels over a sliding 0.4 s (momentary) and 3 s
    (short-term) window, in LUFS.

    Each channel runs through a high shelf at 1681.97 Hz (+4 dB) and a high-pass at 38.135 Hz
    (KWeighting.h); the squared outputs of all channels are summed per sample into a ring that holds
    the short-term window, and two running sums follow the ring. There is no gating. The plain
    statement of that per-sample work is PlainLoudnessMeter (reference/PlainLoudnessMeter.h); on
    finite input this class gives exactly its readings and filter states, bit for bit, on either
    instruction set (kernels/MeterFeeds.h). A NaN or infinite sample is measured as silence, and so
    is one whose filtered value leaves the float range, so that the readings recover from it.
*/
class LoudnessMeter
{
public:
    static constexpr std::size_t maxChannels = AudioPathDesign::maxChannels;

    /** The reading for silence, an empty window or a mean square at or below the floor. */
    static constexpr float silenceLufs = LoudnessDesign::silenceLufs;

    /** Computes the filter coefficients for the rate, sizes the ring for the short-term window
        and clears the filters, the ring and both running sums. The filters run on the given
        instruction set where the processor has it. */
    void prepare (double newSampleRate, std::size_t newNumChannels, InstructionSet instructions = widestInstructionSet());

    /** Filters and accumulates samples 0 to numSamples-1 of channels 0 to numChannelsToProcess-1
        (at most the prepared channel count). */
    void process (const float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept;

    /** Loudness over the last 0.4 s, or over the samples since the prepare while fewer have come. */
    float getMomentaryLufs() const noexcept;

    /** Loudness over the last 3 s, or over the samples since the prepare while fewer have come. */
    float getShortTermLufs() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    std::size_t getNumChannels() const noexcept { return numChannels; }
    std::size_t getMomentaryLength() const noexcept { return momentaryLength; }
    std::size_t getShortTermLength() const noexcept { return shortTermLength; }
    const Biquad& getShelf (std::size_t channel) const noexcept { return shelf[channel]; }
    const Biquad& getHighPass (std::size_t channel) const noexcept { return highPass[channel]; }
    InstructionSet getInstructionSet() const noexcept { return instructionSet; }

    /** Whether every filter state is small enough (up to 1e20) that finite samples up to 1e15 keep
        each filtered value many orders of magnitude inside the float range, so that the guards
        against overflow could not act. Only a stretch of samples near the largest float (raw input
        while bypassed) leaves larger states behind. */
    bool filtersAreModest() const noexcept;

private:
    // The per-sample work behind process(), and the audio path's one pass of limiting and
    // measuring (kernels/MeterFeeds.h), read and advance this state.
    friend struct MeterWindows;
    template <std::size_t channelCount>
    friend class MeterFeed;
    friend class WideMeterFeed;

    double sampleRate = 48000.0;
    std::size_t numChannels = 2;
    std::array<Biquad, maxChannels> shelf;
    std::array<Biquad, maxChannels> highPass;
    std::vector<double> history; // per-sample energies, one slot per sample of the short-term window
    std::size_t momentaryLength = 0;
    std::size_t shortTermLength = 0;
    std::size_t writeIndex = 0;
    std::size_t leavingIndex = 0; // the slot written momentaryLength samples before writeIndex
    std::size_t filled = 0;       // samples since the prepare, saturating at shortTermLength
    double momentarySum = 0.0;
    double shortTermSum = 0.0;

    InstructionSet instructionSet = InstructionSet::baseline;
};
