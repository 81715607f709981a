#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

/** The formats vorn-render reads and writes, for messages: "WAV, AIFF, FLAC, ...". */
juce::String readFormatsText();
juce::String writeFormatsText();

/** Whether a file's name ends in an extension of a format that vorn-render reads. */
bool isReadableAudioName (const juce::File& file);

/** A whole file, decoded to 32-bit float samples. */
struct DecodedAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** Reads a whole audio file: WAV, AIFF and FLAC through the framework's readers, Ogg Vorbis,
    Opus and MP3 through libsndfile. Throws Failure naming the file and the reason when it does
    not exist, cannot be read, is truncated, holds no audio or is of another kind. */
DecodedAudio readAudioFile (const juce::File& file);

/** Checks that a WAV or AIFF file holds all the sample data its header announces. Returns an
    empty string when it does (or when the file is of another kind, or its data length is left
    open as streaming writers do), else a sentence saying what is missing. */
juce::String findTruncation (const juce::File& file);

/** The format an output's name asks for, with its sample format. */
struct OutputFormat
{
    enum class Kind
    {
        wav,
        flac,
        aiff
    };
    Kind kind = Kind::wav;
    int bits = 32; // 32 is floating point (WAV only); 24 and 16 are integers
};

/** The format for an output file from its extension, with the requested bits or the format's
    default. Throws Failure naming the file when the extension is not written or the format
    cannot hold the bits. */
OutputFormat outputFormatFor (const juce::File& file, std::optional<int> bits);

/** An output file written beside its target under a hidden temporary name and put in place by
    commit(); destroyed without commit(), it leaves nothing behind. */
class OutputFile
{
public:
    OutputFile (const juce::File& target, OutputFormat format, double sampleRate, int numChannels);
    ~OutputFile();

    void write (const juce::AudioBuffer<float>& block, int start, int numSamples);
    void commit();

private:
    juce::File target;
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

/** Checks, before anything is rendered, that a file can be created at this path: its folder
    exists and is writable and the path is not a folder. Throws Failure naming what for. */
void checkWritablePath (const juce::File& file, const juce::String& what);
