/*
 * Opens audio inputs and writes audio outputs for the render tool. A WAV, AIFF or FLAC input goes
 * through the framework's readers after a header check for truncation; any other input falls back
 * to libsndfile, so a reader holds either `reader` or `sound`, and read() branches on which one is
 * set. Both paths share `position` and `length` and fill caller-supplied buffers one block at a
 * time. An output's format comes from its extension. Its samples go to a hidden temporary file
 * beside the target, which replaces the target only when commit() is called.
 */
#include "AudioFiles.h"

#include "Options.h"

#include <sndfile.h>

#include <cstring>

namespace
{
// No bounds check: callers keep the four bytes at `at` inside the block.
juce::uint32 readLittleEndian32 (const juce::MemoryBlock& data, std::size_t at)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (data.getData()) + at);
}

juce::uint32 readBigEndian32 (const juce::MemoryBlock& data, std::size_t at)
{
    return juce::ByteOrder::bigEndianInt (static_cast<const char*> (data.getData()) + at);
}

// False, rather than reading past the end, when fewer than four bytes remain at `at`.
bool hasTag (const juce::MemoryBlock& data, std::size_t at, const char* tag)
{
    return at + 4 <= data.getSize() && std::memcmp (static_cast<const char*> (data.getData()) + at, tag, 4) == 0;
}

// Walks the chunks of a RIFF/WAVE or FORM/AIFF header (read from the start of the file) and
// returns the offset at which the sample data chunk ends, or 0 when it is not found or open.
juce::int64 expectedDataEnd (const juce::MemoryBlock& head, bool bigEndian, const char* dataTag)
{
    // Skips the 12-byte form header: the form tag, its size and its type. For example, a "fmt "
    // chunk at 12 with size 16 puts the next chunk at 12 + 8 + 16 = 36; an odd size of 17 would
    // put it at 38.
    std::size_t at = 12;
    while (at + 8 <= head.getSize())
    {
        const auto size = bigEndian ? readBigEndian32 (head, at + 4) : readLittleEndian32 (head, at + 4);
        // A data chunk at 36 with size 1000 ends at 1044. A size of 0 or 0xffffffff means the
        // length was left open, so 0 is returned and no truncation is reported.
        if (hasTag (head, at, dataTag))
            return (size == 0 || size == 0xffffffffu) ? 0 : static_cast<juce::int64> (at) + 8 + size;
        at += 8 + size + (size & 1u); // chunks are padded to an even length
    }
    return 0;
}
// Extensions map to display names, and several extensions share one name.
struct FormatName
{
    const char* extension;
    const char* name;
};

// The framework reads these itself (its FLAC reader uses the system codec)...
constexpr FormatName frameworkFormats[] = { { ".wav", "WAV" },   { ".wave", "WAV" },  { ".aif", "AIFF" },
                                            { ".aiff", "AIFF" }, { ".aifc", "AIFF" }, { ".flac", "FLAC" } };
// ...and libsndfile these, which the framework's build here leaves out.
constexpr FormatName sndfileFormats[] = { { ".ogg", "Ogg Vorbis" }, { ".oga", "Ogg Vorbis" }, { ".opus", "Opus" }, { ".mp3", "MP3" } };

bool hasExtensionOf (const juce::File& file, const FormatName* begin, const FormatName* end)
{
    return std::any_of (begin, end, [&] (const FormatName& f) { return file.hasFileExtension (f.extension); });
}

juce::String describe (const juce::File& file) { return file.getFullPathName().quoted(); }

// Repeated names are dropped, so the framework table gives "WAV, AIFF, FLAC".
juce::String namesOf (const FormatName* begin, const FormatName* end)
{
    juce::StringArray names;
    for (auto* f = begin; f != end; ++f)
        names.addIfNotAlreadyThere (f->name);
    return names.joinIntoString (", ");
}
} // namespace

juce::String readFormatsText()
{
    return namesOf (std::begin (frameworkFormats), std::end (frameworkFormats)) + ", " +
           namesOf (std::begin (sndfileFormats), std::end (sndfileFormats));
}

// A fixed text, not derived from the tables above or from outputFormatFor.
juce::String writeFormatsText() { return "WAV (.wav), FLAC (.flac) or AIFF (.aif, .aiff)"; }

bool isReadableAudioName (const juce::File& file)
{
    return hasExtensionOf (file, std::begin (frameworkFormats), std::end (frameworkFormats)) ||
           hasExtensionOf (file, std::begin (sndfileFormats), std::end (sndfileFormats));
}

// Existence and readability are checked first, so the message gives the real reason instead of
// "not an audio file".
AudioFileReader::AudioFileReader (const juce::File& fileToRead) : file (fileToRead)
{
    if (! file.existsAsFile())
        throw Failure { "the input file " + describe (file) + (file.isDirectory() ? " is a folder." : " does not exist.") };
    if (! file.hasReadAccess() || ! juce::FileInputStream (file).openedOk())
        throw Failure { "the input file " + describe (file) + " cannot be read." };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Null when none of the basic formats takes the file; the libsndfile path then gets its turn.
    reader.reset (formats.createReaderFor (file));
    if (reader != nullptr)
    {
        // Only this path is checked, and findTruncation reports on RIFF/WAVE and FORM/AIFF headers
        // only, so a FLAC file always passes.
        if (const auto truncation = findTruncation (file); truncation.isNotEmpty())
            throw Failure { describe (file) + " cannot be used: " + truncation + "." };
        if (reader->lengthInSamples <= 0)
            throw Failure { describe (file) + " holds no audio." };
        numChannels = static_cast<int> (reader->numChannels);
        sampleRate = reader->sampleRate;
        length = reader->lengthInSamples;
    }
    else
    {
        openWithSndfile();
        if (sound == nullptr)
            throw Failure { describe (file) + " is not an audio file that vorn-render reads (" + readFormatsText() + ")." };
    }
    // Applies to both paths; a stream announcing 0 channels is rejected here.
    if (numChannels < 1 || numChannels > 64)
        throw Failure { describe (file) + " has " + juce::String (numChannels) + " channels; VORN takes mono or stereo." };
}

AudioFileReader::~AudioFileReader()
{
    if (sound != nullptr)
        sf_close (sound);
}

// Ogg Vorbis, Opus and MP3: the length of a compressed stream is exact only once it has been read.
void AudioFileReader::openWithSndfile()
{
    // Opening fills `info` with the stream's channels, rate and announced frame count.
    SF_INFO info {};
    sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return;
    numChannels = info.channels;
    sampleRate = info.samplerate;
    length = info.frames;
}

// The framework path needs no reopening, because read() passes `position` to every call. Reopening
// the libsndfile stream also sets `length` back to the announced count.
void AudioFileReader::rewind()
{
    // A compressed stream starts again from a fresh decoder, as on the first reading.
    if (sound != nullptr && position > 0)
    {
        sf_close (sound);
        openWithSndfile();
        if (sound == nullptr)
            throw Failure { "the input file " + describe (file) + " cannot be read again." };
    }
    position = 0;
}

int AudioFileReader::read (juce::AudioBuffer<float>& block, int numFrames)
{
    int got = 0;
    if (reader != nullptr)
    {
        // For example, with length 1000, position 960 and numFrames 512, got is 40; at the end it
        // is 0 and nothing is read.
        got = static_cast<int> (std::min<juce::int64> (numFrames, length - position));
        if (got > 0 && ! reader->read (&block, 0, got, position, true, true))
            throw Failure { describe (file) + " cannot be read to its end." };
    }
    else
    {
        // libsndfile delivers frames interleaved: in stereo, frame 3's right sample sits at index
        // 3 * 2 + 1 = 7.
        interleaved.resize (static_cast<std::size_t> (numFrames * numChannels));
        auto* handle = sound;
        got = static_cast<int> (sf_readf_float (handle, interleaved.data(), numFrames));
        // A negative count from the library is treated as nothing read.
        got = std::max (got, 0);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* destination = block.getWritePointer (ch);
            for (int i = 0; i < got; ++i)
                destination[i] = interleaved[static_cast<std::size_t> (i * numChannels + ch)];
        }
        // A short read is either a decoding error or the true end. At the end the exact length
        // becomes known: announced 48000, position 47616 and got 300 give 47916.
        if (got < numFrames)
        {
            if (sf_error (handle) != SF_ERR_NO_ERROR)
                throw Failure { describe (file) + " cannot be decoded to its end." };
            length = position + got;
        }
    }
    position += got;
    // Only a first read that yields nothing means the file is empty; later empty reads just signal
    // the end.
    if (position == 0 && got == 0)
        throw Failure { describe (file) + " holds no audio." };
    return got;
}

OutputFormat outputFormatFor (const juce::File& file, std::optional<int> bits)
{
    OutputFormat format;
    // A semicolon-separated list accepts either extension.
    if (file.hasFileExtension ("wav;wave"))
        format.kind = OutputFormat::Kind::wav;
    else if (file.hasFileExtension ("flac"))
        format.kind = OutputFormat::Kind::flac;
    else if (file.hasFileExtension ("aif;aiff"))
        format.kind = OutputFormat::Kind::aiff;
    else
        throw Failure { "the output " + describe (file) + " names a format that vorn-render does not write; it writes " +
                        writeFormatsText() + "." };

    const bool integerOnly = format.kind != OutputFormat::Kind::wav;
    // Without --bits, WAV gets 32-bit float and FLAC or AIFF gets 24-bit integers. An explicit 16
    // is kept as given for any kind.
    format.bits = bits.value_or (integerOnly ? 24 : 32);
    if (integerOnly && format.bits == 32)
        throw Failure { "the output " + describe (file) +
                        " is FLAC or AIFF, which hold 16 or 24-bit samples, not 32-bit float (use --bits 24 or a .wav name)." };
    return format;
}

OutputFile::OutputFile (const juce::File& targetFile, OutputFormat format, double sampleRate, int numChannels) :
    target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
    // Writes go to the hidden temporary file, never to the target itself.
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
    if (! stream->openedOk())
        throw Failure { "the output file " + describe (target) + " cannot be written." };

    std::unique_ptr<juce::AudioFormat> kind;
    switch (format.kind)
    {
    case OutputFormat::Kind::wav: kind = std::make_unique<juce::WavAudioFormat>(); break;
    case OutputFormat::Kind::flac: kind = std::make_unique<juce::FlacAudioFormat>(); break;
    case OutputFormat::Kind::aiff: kind = std::make_unique<juce::AiffAudioFormat>(); break;
    }
    // If the writer is not created, `stream` still owns the output stream and frees it when the
    // throw unwinds.
    writer.reset (kind->createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (numChannels), format.bits, {}, 0));
    if (writer == nullptr)
        throw Failure { "the output file " + describe (target) + " cannot be written as " + kind->getFormatName() + " at " +
                        juce::String (sampleRate) + " Hz." };
    stream.release(); // the writer owns it now
}

OutputFile::~OutputFile()
{
    // The writer flushes and closes its stream before the temporary file's destructor runs.
    writer.reset();
    // juce::TemporaryFile removes the hidden file unless commit() has moved it into place.
}

// The writer must still exist: call this only before finishWriting() or commit().
void OutputFile::write (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    if (! writer->writeFromAudioSampleBuffer (block, start, numSamples))
        throw Failure { "writing " + describe (target) + " failed (is the disk full?)." };
}

// Calling it again does nothing, since the writer is already gone.
void OutputFile::finishWriting() { writer.reset(); } // completes the file's header

void OutputFile::commit()
{
    finishWriting();
    // The target is replaced only here, so a failed render leaves any earlier file untouched.
    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "the output file " + describe (target) + " could not be put in place." };
}

// Only inspects the path; nothing is created.
void checkWritablePath (const juce::File& file, const juce::String& what)
{
    if (file.isDirectory())
        throw Failure { "the " + what + " " + describe (file) + " is a folder." };
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        throw Failure { "the " + what + " " + describe (file) + " cannot be written: its folder does not exist." };
    if (! folder.hasWriteAccess())
        throw Failure { "the " + what + " " + describe (file) + " cannot be written: its folder is read-only." };
}

juce::String findTruncation (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};

    // The sample data chunk follows the format chunks, which are small; 64 kB covers any header.
    juce::MemoryBlock head;
    // Reads at most 64 kB; a shorter file is read whole.
    stream.readIntoMemoryBlock (head, 65536);
    // Under 12 bytes there is not even a form header to check.
    if (head.getSize() < 12)
        return {};

    juce::int64 dataEnd = 0;
    if (hasTag (head, 0, "RIFF") && hasTag (head, 8, "WAVE"))
        dataEnd = expectedDataEnd (head, false, "data");
    else if (hasTag (head, 0, "FORM") && (hasTag (head, 8, "AIFF") || hasTag (head, 8, "AIFC")))
        dataEnd = expectedDataEnd (head, true, "SSND");

    // A dataEnd of 0 (unknown form or open length) never exceeds the size. A header ending its
    // data at 1044 in a 900-byte file is reported as truncated.
    const auto size = file.getSize();
    if (dataEnd > size)
        return "it is truncated: its header announces " + juce::String (dataEnd) + " bytes but it holds " + juce::String (size);
    return {};
}
