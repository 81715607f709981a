#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

/** Peak levels of the input and the aligned output in short windows (10 ms), kept for the level
    plot and for the largest reduction of level from input to output. */
class LevelEnvelope
{
public:
    explicit LevelEnvelope (double sampleRate);

    /** Adds the next frames of the input, and of the output as written. The two run
        independently; window k of each covers the same span of the file once the output
        is aligned with the input. */
    void addInput (const juce::AudioBuffer<float>& block, int start, int numSamples);
    void addOutput (const juce::AudioBuffer<float>& block, int start, int numSamples);

    /** Delays the input by frames of silence, to line it up with an output that keeps the
        plug-in's delay. */
    void delayInput (int frames);

    /** The largest drop in decibels from the input's window peak, raised by inputOffsetDb, to the
        output's, over the windows in which both are audible (above -90 dBFS); negative when the
        output is louder everywhere. */
    double largestReductionDb (double inputOffsetDb = 0.0) const;

    double windowSeconds() const { return static_cast<double> (windowLength) / sampleRate; }
    const std::vector<float>& inputPeaks() const { return input.peaks; }
    const std::vector<float>& outputPeaks() const { return output.peaks; }

private:
    struct Windows
    {
        void add (const juce::AudioBuffer<float>& block, int start, int numSamples, int windowLength);
        void addSilence (int numSamples, int windowLength);
        std::vector<float> peaks;
        float peak = 0.0f;
        int filled = 0;
    };

    double sampleRate;
    int windowLength;
    Windows input, output;
};

/** Draws input and output level over time, with the ceiling marked, into a PNG file.
    Returns false when the file cannot be written. */
bool writeLevelPlot (const juce::File& file, const LevelEnvelope& envelope, float ceilingDb, const juce::String& title);
