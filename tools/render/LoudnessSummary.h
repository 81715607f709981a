#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** Level and loudness figures of one signal, measured independently of the plug-in. */
struct LoudnessFigures
{
    double samplePeakDbfs = -std::numeric_limits<double>::infinity();
    double truePeakDbtp = -std::numeric_limits<double>::infinity(); // not a number when not measured
    double integratedLufs = -std::numeric_limits<double>::infinity();
    double maxMomentaryLufs = -std::numeric_limits<double>::infinity();
    double maxShortTermLufs = -std::numeric_limits<double>::infinity();
};

/** Measures a whole signal, fed block by block, with an EBU R 128 meter (sample peak, the
    oversampled true peak, integrated loudness, and the largest momentary and short-term
    loudness, read every 100 ms). */
class LoudnessSummary
{
public:
    /** What is measured: everything, or for a search's passes only what they decide on (the
        integrated loudness, with or without the true peak, whose oversampling is most of the
        meter's work). The integrated loudness is the same in all three. */
    enum class Contents
    {
        everything,
        loudnessAndTruePeak,
        loudness
    };

    LoudnessSummary (int numChannels, double sampleRate, Contents contents = Contents::everything);
    ~LoudnessSummary();

    void add (const juce::AudioBuffer<float>& block, int start, int numSamples);

    /** The figures of everything added; nothing may be added after it. */
    LoudnessFigures finish();

    /** Once finished: frees the meter's audio history (seconds of samples), keeping the gating
        blocks that integratedOver pools, so that an album's meters stay small however many
        files it has. */
    void keepOnlyGatingBlocks();

    /** The integrated loudness of several signals measured as one programme (an album): their
        gating blocks pooled, as BS.1770 integrates a whole. -inf when all are silent. */
    static double integratedOver (const std::vector<const LoudnessSummary*>& parts);

private:
    void readWindows();

    struct State;
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (LoudnessSummary)
};

/** Formats a level for people: one decimal, or "-inf" for silence. */
juce::String formatLevel (double value);
