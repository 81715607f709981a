#include "StateGuard.h"

#include <cstdint>
#include <cstring>

namespace StateGuard
{
namespace
{
// Type markers of a stored property value (the framework's variant stream format).
enum Marker : unsigned char
{
    intMarker = 1,
    boolTrueMarker = 2,
    boolFalseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8
};

// The smallest a stored property can be: a one-character name, its terminator and the size byte
// of an empty value.
constexpr std::size_t smallestPropertyBytes = 3;

// The smallest a stored child tree can be: a one-character type, its terminator, and a property
// count and a child count of one byte each.
constexpr std::size_t smallestTreeBytes = 4;

/** Walks the bytes exactly as the framework's reader consumes them, so that every count it checks
    is one the reader will act on. Recursion is bounded by maxDepth. */
class Scanner
{
public:
    Scanner (const unsigned char* bytesToScan, std::size_t numBytes) noexcept : bytes (bytesToScan), size (numBytes) {}

    bool readTree (int depth) noexcept
    {
        if (depth > maxDepth)
            return false;

        // The reader ends a tree at an empty type; a writer never stores one.
        bool typeIsEmpty = true;
        if (! readString (typeIsEmpty) || typeIsEmpty || ! countItem())
            return false;

        std::size_t numProperties = 0;
        if (! readCount (numProperties) || numProperties > remaining() / smallestPropertyBytes)
            return false;

        for (std::size_t i = 0; i < numProperties; ++i)
        {
            // The reader skips the value of a property with an empty name and so loses its place.
            bool nameIsEmpty = true;
            if (! readString (nameIsEmpty) || nameIsEmpty || ! countItem() || ! readValue (depth))
                return false;
        }

        std::size_t numChildren = 0;
        if (! readCount (numChildren) || numChildren > remaining() / smallestTreeBytes)
            return false;

        for (std::size_t i = 0; i < numChildren; ++i)
            if (! readTree (depth + 1))
                return false;

        return true;
    }

private:
    std::size_t remaining() const noexcept { return size - position; }

    bool countItem() noexcept { return ++items <= maxItems; }

    bool skip (std::size_t numBytes) noexcept
    {
        if (numBytes > remaining())
            return false;
        position += numBytes;
        return true;
    }

    // A zero-terminated string; it must end before the bytes do. The reader copies it byte for
    // byte, so it is empty exactly when its first byte is the terminator.
    bool readString (bool& isEmpty) noexcept
    {
        if (remaining() == 0)
            return false;

        const auto* start = bytes + position;
        const auto* terminator = static_cast<const unsigned char*> (std::memchr (start, 0, remaining()));
        if (terminator == nullptr)
            return false;

        isEmpty = terminator == start;
        const auto length = static_cast<std::size_t> (terminator - start);
        position += length + 1;
        return isValidUtf8 (start, length);
    }

    // The reader decodes names, types and string values as UTF-8 and does not stop at a broken
    // sequence: a lone byte such as 0x80 swallows the bytes after it, so the tree it builds differs
    // from the bytes, and the state saved from it no longer reads back. Such text is refused.
    static bool isValidUtf8 (const unsigned char* text, std::size_t length) noexcept
    {
        std::size_t i = 0;
        while (i < length)
        {
            const unsigned lead = text[i];
            std::size_t following = 0;
            unsigned lowest = 0x80, highest = 0xbf; // range of the first continuation byte
            if (lead < 0x80)
                following = 0;
            else if (lead >= 0xc2 && lead <= 0xdf)
                following = 1;
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                following = 2;
                lowest = lead == 0xe0 ? 0xa0 : 0x80;
                highest = lead == 0xed ? 0x9f : 0xbf;
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                following = 3;
                lowest = lead == 0xf0 ? 0x90 : 0x80;
                highest = lead == 0xf4 ? 0x8f : 0xbf;
            }
            else
                return false;

            if (following > length - i - 1)
                return false;
            for (std::size_t k = 1; k <= following; ++k)
            {
                const unsigned next = text[i + k];
                if (k == 1 ? (next < lowest || next > highest) : (next < 0x80 || next > 0xbf))
                    return false;
            }
            i += following + 1;
        }
        return true;
    }

    // A compressed integer: a size byte (bit 7 the sign, the low bits the number of value bytes,
    // at most 4) followed by the value, least significant byte first. Counts and sizes are never
    // negative and never above the largest 32-bit int when written, so those are refused.
    bool readCount (std::size_t& value) noexcept
    {
        if (remaining() == 0)
            return false;

        const unsigned sizeByte = bytes[position++];
        const unsigned numValueBytes = sizeByte & 0x7fu;
        if (numValueBytes > 4 || numValueBytes > remaining())
            return false;

        std::uint32_t magnitude = 0;
        for (unsigned i = 0; i < numValueBytes; ++i)
            magnitude |= static_cast<std::uint32_t> (bytes[position + i]) << (8 * i);
        position += numValueBytes;

        const bool negative = (sizeByte & 0x80u) != 0 && magnitude != 0;
        if (negative || magnitude > 0x7fffffffu)
            return false;

        value = magnitude;
        return true;
    }

    // One property value: its byte count (marker and payload), then the marker. An empty value
    // is a count of 0 alone.
    bool readValue (int depth) noexcept
    {
        std::size_t numBytes = 0;
        if (! readCount (numBytes))
            return false;
        if (numBytes == 0)
            return true;
        if (numBytes > remaining())
            return false;

        const auto marker = bytes[position++];
        switch (marker)
        {
        case intMarker: return skip (4);
        case int64Marker:
        case doubleMarker: return skip (8);
        case boolTrueMarker:
        case boolFalseMarker: return true;
        case arrayMarker: return readArray (depth + 1);
        case stringMarker:
            // The payload is the text and its terminator.
            if (numBytes >= 2 && numBytes - 1 <= remaining() && ! isValidUtf8 (bytes + position, numBytes - 2))
                return false;
            return skip (numBytes - 1);
        case binaryMarker:
        default:
            // Strings and binary blocks are read, unknown markers skipped, over the payload.
            return skip (numBytes - 1);
        }
    }

    bool readArray (int depth) noexcept
    {
        if (depth > maxDepth)
            return false;

        // Every element takes at least its one-byte size.
        std::size_t numElements = 0;
        if (! readCount (numElements) || numElements > remaining())
            return false;

        for (std::size_t i = 0; i < numElements; ++i)
            if (! countItem() || ! readValue (depth))
                return false;

        return true;
    }

    const unsigned char* bytes;
    std::size_t size;
    std::size_t position = 0;
    int items = 0;
};
} // namespace

bool isCompleteTree (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return false;

    Scanner scanner (static_cast<const unsigned char*> (data), size);
    return scanner.readTree (1);
}
} // namespace StateGuard
