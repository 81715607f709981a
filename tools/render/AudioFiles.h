#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

/** The formats vorn-render reads and writes, for messages: "WAV, AIFF, FLAC, ...". */
juce::String readFormatsText();
juce::String writeFormatsText();

/** Whether a file's name ends in an extension of a format that vorn-render reads. */
bool isReadableAudioName (const juce::File& file);

/** An audio file read block by block from its first frame, as often as a render needs it: WAV,
    AIFF and FLAC through the framework's readers, Ogg Vorbis, Opus and MP3 through libsndfile.
    Only the block being read is in memory, whatever the length of the file. */
class AudioFileReader
{
public:
    /** Opens the file; throws Failure naming the file and the reason when it does not exist,
        cannot be read, is truncated, holds no audio or is of another kind. */
    explicit AudioFileReader (const juce::File& file);
    ~AudioFileReader();

    int getNumChannels() const { return numChannels; }
    double getSampleRate() const { return sampleRate; }

    /** The length in frames: exact for WAV, AIFF and FLAC, which announce it; for the compressed
        formats what the stream announces, exact once the file has been read to its end. */
    juce::int64 getLength() const { return length; }

    /** Goes back to the first frame. */
    void rewind();

    /** Reads the next frames, at most numFrames, into channels 0.. of block from frame 0 on, and
        returns how many were read: fewer only at the end of the file. Throws Failure when the file
        cannot be read or decoded to its end. */
    int read (juce::AudioBuffer<float>& block, int numFrames);

private:
    void openWithSndfile();

    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader; // WAV, AIFF, FLAC
    sf_private_tag* sound = nullptr;                 // libsndfile's handle (SNDFILE) for the others
    std::vector<float> interleaved;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0, position = 0;

    JUCE_DECLARE_NON_COPYABLE (AudioFileReader)
};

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

    /** Completes the file under its hidden name and lets go of the encoder, which an album holds
        for every file until it knows that the pass is the one to keep. */
    void finishWriting();

    /** Puts the file in place (finishing it first if need be). */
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
