#include "AudioFiles.h"

#include "Options.h"

#include <sndfile.h>

#include <cstring>

namespace
{
juce::uint32 readLittleEndian32 (const juce::MemoryBlock& data, std::size_t at)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (data.getData()) + at);
}

juce::uint32 readBigEndian32 (const juce::MemoryBlock& data, std::size_t at)
{
    return juce::ByteOrder::bigEndianInt (static_cast<const char*> (data.getData()) + at);
}

bool hasTag (const juce::MemoryBlock& data, std::size_t at, const char* tag)
{
    return at + 4 <= data.getSize() && std::memcmp (static_cast<const char*> (data.getData()) + at, tag, 4) == 0;
}

// Walks the chunks of a RIFF/WAVE or FORM/AIFF header (read from the start of the file) and
// returns the offset at which the sample data chunk ends, or 0 when it is not found or open.
juce::int64 expectedDataEnd (const juce::MemoryBlock& head, bool bigEndian, const char* dataTag)
{
    std::size_t at = 12;
    while (at + 8 <= head.getSize())
    {
        const auto size = bigEndian ? readBigEndian32 (head, at + 4) : readLittleEndian32 (head, at + 4);
        if (hasTag (head, at, dataTag))
            return (size == 0 || size == 0xffffffffu) ? 0 : static_cast<juce::int64> (at) + 8 + size;
        at += 8 + size + (size & 1u); // chunks are padded to an even length
    }
    return 0;
}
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

DecodedAudio readWithFramework (const juce::File& file, juce::AudioFormatReader& reader)
{
    if (const auto truncation = findTruncation (file); truncation.isNotEmpty())
        throw Failure { describe (file) + " cannot be used: " + truncation + "." };
    if (reader.lengthInSamples <= 0)
        throw Failure { describe (file) + " holds no audio." };
    if (reader.lengthInSamples > std::numeric_limits<int>::max())
        throw Failure { describe (file) + " is too long for vorn-render (more than 2^31 frames)." };
    if (reader.numChannels < 1 || reader.numChannels > 64)
        throw Failure { describe (file) + " has " + juce::String (reader.numChannels) + " channels; VORN takes mono or stereo." };

    DecodedAudio audio;
    audio.sampleRate = reader.sampleRate;
    audio.samples.setSize (static_cast<int> (reader.numChannels), static_cast<int> (reader.lengthInSamples));
    if (! reader.read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true))
        throw Failure { describe (file) + " cannot be read to its end." };
    return audio;
}

// Ogg Vorbis, Opus and MP3: decoded whole by libsndfile; the length of a compressed stream is
// known only once it has been read.
std::optional<DecodedAudio> readWithSndfile (const juce::File& file)
{
    SF_INFO info {};
    SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return std::nullopt;

    DecodedAudio audio;
    audio.sampleRate = info.samplerate;
    const int channels = info.channels;
    if (channels < 1 || channels > 64)
    {
        sf_close (sound);
        throw Failure { describe (file) + " has " + juce::String (channels) + " channels; VORN takes mono or stereo." };
    }

    std::vector<float> interleaved;
    constexpr sf_count_t chunkFrames = 65536;
    std::vector<float> chunk (static_cast<std::size_t> (chunkFrames * channels));
    for (;;)
    {
        const auto got = sf_readf_float (sound, chunk.data(), chunkFrames);
        if (got <= 0)
            break;
        interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + got * channels);
        if (interleaved.size() / static_cast<std::size_t> (channels) > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        {
            sf_close (sound);
            throw Failure { describe (file) + " is too long for vorn-render (more than 2^31 frames)." };
        }
    }
    const bool failed = sf_error (sound) != SF_ERR_NO_ERROR;
    sf_close (sound);
    if (failed)
        throw Failure { describe (file) + " cannot be decoded to its end." };

    const int frames = static_cast<int> (interleaved.size() / static_cast<std::size_t> (channels));
    if (frames == 0)
        throw Failure { describe (file) + " holds no audio." };
    audio.samples.setSize (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.samples.setSample (ch, i, interleaved[static_cast<std::size_t> (i * channels + ch)]);
    return audio;
}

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

juce::String writeFormatsText() { return "WAV (.wav), FLAC (.flac) or AIFF (.aif, .aiff)"; }

bool isReadableAudioName (const juce::File& file)
{
    return hasExtensionOf (file, std::begin (frameworkFormats), std::end (frameworkFormats)) ||
           hasExtensionOf (file, std::begin (sndfileFormats), std::end (sndfileFormats));
}

DecodedAudio readAudioFile (const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure { "the input file " + describe (file) + (file.isDirectory() ? " is a folder." : " does not exist.") };
    if (! file.hasReadAccess() || ! juce::FileInputStream (file).openedOk())
        throw Failure { "the input file " + describe (file) + " cannot be read." };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file)); reader != nullptr)
        return readWithFramework (file, *reader);
    if (auto audio = readWithSndfile (file))
        return std::move (*audio);
    throw Failure { describe (file) + " is not an audio file that vorn-render reads (" + readFormatsText() + ")." };
}

OutputFormat outputFormatFor (const juce::File& file, std::optional<int> bits)
{
    OutputFormat format;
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
    format.bits = bits.value_or (integerOnly ? 24 : 32);
    if (integerOnly && format.bits == 32)
        throw Failure { "the output " + describe (file) +
                        " is FLAC or AIFF, which hold 16 or 24-bit samples, not 32-bit float (use --bits 24 or a .wav name)." };
    return format;
}

OutputFile::OutputFile (const juce::File& targetFile, OutputFormat format, double sampleRate, int numChannels) :
    target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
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
    writer.reset (kind->createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (numChannels), format.bits, {}, 0));
    if (writer == nullptr)
        throw Failure { "the output file " + describe (target) + " cannot be written as " + kind->getFormatName() + " at " +
                        juce::String (sampleRate) + " Hz." };
    stream.release(); // the writer owns it now
}

OutputFile::~OutputFile()
{
    writer.reset();
    // juce::TemporaryFile removes the hidden file unless commit() has moved it into place.
}

void OutputFile::write (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    if (! writer->writeFromAudioSampleBuffer (block, start, numSamples))
        throw Failure { "writing " + describe (target) + " failed (is the disk full?)." };
}

void OutputFile::commit()
{
    writer.reset(); // completes the file's header
    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "the output file " + describe (target) + " could not be put in place." };
}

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
    stream.readIntoMemoryBlock (head, 65536);
    if (head.getSize() < 12)
        return {};

    juce::int64 dataEnd = 0;
    if (hasTag (head, 0, "RIFF") && hasTag (head, 8, "WAVE"))
        dataEnd = expectedDataEnd (head, false, "data");
    else if (hasTag (head, 0, "FORM") && (hasTag (head, 8, "AIFF") || hasTag (head, 8, "AIFC")))
        dataEnd = expectedDataEnd (head, true, "SSND");

    const auto size = file.getSize();
    if (dataEnd > size)
        return "it is truncated: its header announces " + juce::String (dataEnd) + " bytes but it holds " + juce::String (size);
    return {};
}
