#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** A failure the user can act on: one plain sentence on standard error, and the exit status. */
struct Failure
{
    juce::String message;
    int status = 2;
};

namespace ExitStatus
{
constexpr int success = 0;
constexpr int badInput = 2;
constexpr int targetNotReachable = 3;
constexpr int interrupted = 130;
} // namespace ExitStatus

/** A number from the command line, with the text it was written as. */
struct Setting
{
    double value = 0.0;
    juce::String text;
};

/** What the command line asks for. */
struct Options
{
    juce::Array<juce::File> inputs; // files, with folders already expanded into their audio files
    juce::File output;              // one input: the output file
    juce::File outDir;              // several inputs (or --out-dir): the folder the outputs go into
    juce::File plugin, json, plot;
    juce::String preset;
    std::optional<Setting> gain, ceiling, release, targetLufs, truePeakMax;
    bool bypass = false;
    bool album = false;
    int blockSize = 512;
    std::optional<int> bits; // unset: 32-bit float for WAV, 24-bit for FLAC and AIFF
    int jobs = 1;
    bool compensateLatency = true;
    bool preRoll = true; // false: the plug-in starts fresh, its input gain gliding from 0 dB
    bool resume = false;       // a batch skips the inputs whose output is already in place
    int shard = 1, shards = 1; // --shard K/N: this run renders the K-th of N shares of the inputs
    juce::File log;            // one JSON line per file appended here
    bool listPresets = false;
    bool quiet = false;
    bool help = false;

    bool isBatch() const { return outDir != juce::File(); }
    bool hasTarget() const { return targetLufs.has_value() || truePeakMax.has_value(); }
};

/** The usage text printed by --help. */
juce::String usageText();

/** Reads the command line; throws Failure (status 2) for anything it cannot use. Checks the
    arguments themselves, not the files they name. */
Options parseArguments (const juce::StringArray& args);
