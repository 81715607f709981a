#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <deque>

/** Peak levels of the input and the aligned output in short windows (10 ms): the largest
    reduction of level from input to output, found while the two are fed, and, for the level plot,
    every window's peak. Without the plot only the windows not yet paired are kept, a few at a time. */
class LevelEnvelope
{
public:
    /** limitingOffsetDb: the level the signal receives before the limiter (the host's trim and the
        plug-in's input gain), against which the limiting is found. */
    LevelEnvelope (double sampleRate, bool keepForPlot, double limitingOffsetDb);

    /** Adds the next frames of the input, and of the output as written. The two run
        independently; window k of each covers the same span of the file once the output
        is aligned with the input. */
    void addInput (const juce::AudioBuffer<float>& block, int start, int numSamples);
    void addOutput (const juce::AudioBuffer<float>& block, int start, int numSamples);

    /** Delays the input by frames of silence, to line it up with an output that keeps the
        plug-in's delay. */
    void delayInput (int frames);

    /** The largest drop in decibels from the input's window peak to the output's, over the
        windows in which both are audible (above -90 dBFS); negative when the output is louder
        everywhere, -inf when no window had both. The limiting is the same with the input's peak
        raised by limitingOffsetDb. */
    double largestReductionDb() const { return largestReduction; }
    double largestLimitingDb() const { return largestLimiting; }

    double windowSeconds() const { return static_cast<double> (windowLength) / sampleRate; }
    const std::vector<float>& inputPeaks() const { return input.peaks; }
    const std::vector<float>& outputPeaks() const { return output.peaks; }

private:
    struct Windows
    {
        void add (const juce::AudioBuffer<float>& block, int start, int numSamples, int windowLength);
        void addSilence (int numSamples, int windowLength);
        void windowDone();
        std::vector<float> peaks;   // every window, when kept for the plot
        std::deque<float> unpaired; // windows the other side has not reached yet
        float peak = 0.0f;
        int filled = 0;
        bool keepAll = false;
    };

    void pairWindows();

    double sampleRate;
    int windowLength;
    double limitingOffsetDb;
    double largestReduction = -std::numeric_limits<double>::infinity();
    double largestLimiting = -std::numeric_limits<double>::infinity();
    Windows input, output;
};

/** Draws input and output level over time, with the ceiling marked, into a PNG file.
    Returns false when the file cannot be written. */
bool writeLevelPlot (const juce::File& file, const LevelEnvelope& envelope, float ceilingDb, const juce::String& title);
