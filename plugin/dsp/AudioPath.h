#pragma once

#include "BypassRamp.h"
#include "DesignConstants.h"
#include "InstructionSet.h"
#include "LimiterSettings.h"
#include "LoudnessMeter.h"
#include "TruePeakLimiter.h"

#include <array>
#include <cstddef>
#include <vector>

/** The settings of one block, read once at its start, in the parameters' own units. */
struct AudioPathSettings
{
    LimiterSettings limiter;
    bool bypassed = false;
};

/** The values the audio path publishes after each block. Peaks are linear magnitudes, always finite
    (an infinite sample reads as the largest float, so that meters pin at their top); the gain
    reduction is in dB, 0 while bypassed; loudness in LUFS, silence reading as -100. */
struct AudioPathReadings
{
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float gainReductionDb = 0.0f;
    float momentaryLufs = LoudnessDesign::silenceLufs;
    float shortTermLufs = LoudnessDesign::silenceLufs;
};

/** VORN's whole audio path on one or two channels, in place: the input's peak, the input gain and
    true-peak limiter, the 10 ms bypass crossfade towards the untouched input, the loudness of what
    leaves, and the values to publish.

    The plain statement of the path is PlainAudioPath (reference/PlainAudioPath.h); this class gives
    exactly its output and readings, bit for bit, on finite input. Where it can, it limits, crossfades
    and measures in one pass over the samples (LimitAndMeasure.h); where that pass cannot give the
    same result it keeps a dry copy and takes the steps one after the other. The storage for the dry
    copy and the ramp's values is sized at prepare; processing never allocates. */
class AudioPath
{
public:
    static constexpr std::size_t maxChannels = AudioPathDesign::maxChannels;

    /** Prepares the limiter, the meter and the ramp for the rate and for up to numChannels channels
        (at most two), and sizes the storage for blocks of up to maxBlockFrames frames. The block
        work runs on the given instruction set where the processor has it. */
    void prepare (double sampleRate, std::size_t numChannels, std::size_t maxBlockFrames,
                  InstructionSet instructions = widestInstructionSet());

    /** The lookahead delay the output has against the input, in samples. */
    std::size_t getLatencySamples() const noexcept { return limiter.getLatencySamples(); }

    /** One block in place: frames 0 to numFrames-1 of channels 0 to numChannels-1 (channels beyond
        the prepared count are left alone). Any numFrames: a block longer than the storage is
        worked in stretches, with the same output and readings as one call. Never allocates. */
    AudioPathReadings process (float* const* channels, std::size_t numChannels, std::size_t numFrames,
                               const AudioPathSettings& settings) noexcept;

private:
    // What the whole block decides at its start; every stretch of it follows the same choice.
    struct BlockPlan
    {
        bool crossfading = false; // bypassed or ramping: the crossfade lies between limiter and meter
        bool ramping = false;     // the ramp moves: its values are taken sample by sample
    };

    // One stretch of at most storageFrames frames; returns its input's and output's raw peaks.
    std::array<float, 2> processStretch (float* const* channels, std::size_t numChannels, std::size_t numFrames,
                                         const BlockPlan& plan) noexcept;

    // The ramp's next numFrames values (one step per sample), kept in rampValues.
    const float* takeRampValues (std::size_t numFrames) noexcept;

    TruePeakLimiter limiter;
    LoudnessMeter meter;
    BypassRamp bypassRamp;
    InstructionSet instructionSet = InstructionSet::baseline; // for the block work
    std::size_t channelCount = 0;                             // prepared channels; 0 until prepared
    std::size_t storageFrames = 0;                            // the longest stretch the storage holds
    std::array<std::vector<float>, maxChannels> dry;          // the dry copy, where the one pass cannot take a block
    std::vector<float> rampValues;                            // the ramp's value for each frame of a stretch
};
