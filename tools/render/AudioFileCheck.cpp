#include "AudioFileCheck.h"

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
} // namespace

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
