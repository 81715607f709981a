#pragma once

#include "DeliverySearch.h"
#include "LoudnessSummary.h"
#include "Options.h"

/** What became of one input file. */
struct FileReport
{
    juce::File input, output;
    bool written = false;
    bool skipped = false;  // --resume: its output was already in place
    int failureStatus = 0; // the exit status its failure calls for; 0 when written
    juce::String failure;  // one sentence, when not written

    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;

    // The host's trim before the plug-in (0 dB unless a delivery needed less level than the input
    // has), and the settings the plug-in rendered with, as numbers and as it displays them.
    double trimDb = 0.0;
    double gainDb = 0.0, ceilingDbtp = 0.0, releaseMs = 0.0;
    juce::String gainText, ceilingText, releaseText;
    bool bypassed = false;
    int latencySamples = 0;
    int outputDelaySamples = 0; // the delay the plug-in added to the signal (none while bypassed)
    bool delayCompensated = true;

    std::optional<DeliveryResult> delivery; // when rendered to a target (per file, or the album's)
    LoudnessFigures in, out;
    double largestReductionDb = 0.0; // output against input
    double largestLimitingDb = 0.0;  // output against input after the input gain: what the limiter took
    double seconds = 0.0;
};

/** The true peak's excess over the ceiling in dB, when the output's measured true peak lies above
    the ceiling (inter-sample peaks), else 0. */
double truePeakOverCeilingDb (const FileReport& report);

/** The summary of one rendered file, for people. */
void printFileSummary (const FileReport& report, const Options& options);

/** One line per file and the failures, for a batch. */
void printBatchTable (const std::vector<FileReport>& reports, const std::optional<DeliveryResult>& album, const Options& options);

/** The JSON of one file, and of a batch (with the album's result in album mode). */
juce::var fileToJson (const FileReport& report, const Options& options);
juce::var batchToJson (const std::vector<FileReport>& reports, const std::optional<DeliveryResult>& album, const Options& options);

/** Writes JSON text to a file that has been checked beforehand; throws Failure when it cannot. */
void writeJson (const juce::File& file, const juce::var& json);
