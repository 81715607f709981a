#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

/** Builds saved-state bytes by hand, in the binary value-tree stream format, so that tests can
    state the expected bytes independently of the framework's writer and craft damaged ones. */
struct StateBytes
{
    std::vector<unsigned char> bytes;

    // A zero-terminated string (a tree type or a property name).
    StateBytes& text (const char* s)
    {
        bytes.insert (bytes.end(), s, s + std::strlen (s) + 1);
        return *this;
    }

    // A compressed integer as the framework writes it: byte count, then the value, low byte first.
    StateBytes& count (std::uint32_t value)
    {
        unsigned char data[4];
        unsigned char numBytes = 0;
        for (; value > 0; value >>= 8)
            data[numBytes++] = static_cast<unsigned char> (value & 0xff);
        bytes.push_back (numBytes);
        bytes.insert (bytes.end(), data, data + numBytes);
        return *this;
    }

    StateBytes& raw (std::initializer_list<unsigned char> values)
    {
        bytes.insert (bytes.end(), values);
        return *this;
    }

    StateBytes& doubleValue (double value)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &value, sizeof bits);
        count (9).raw ({ 4 });
        for (int i = 0; i < 8; ++i)
            bytes.push_back (static_cast<unsigned char> ((bits >> (8 * i)) & 0xff));
        return *this;
    }

    StateBytes& intValue (std::int32_t value)
    {
        const auto bits = static_cast<std::uint32_t> (value);
        count (5).raw ({ 1 });
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<unsigned char> ((bits >> (8 * i)) & 0xff));
        return *this;
    }

    StateBytes& stringValue (const char* s)
    {
        count (static_cast<std::uint32_t> (std::strlen (s) + 2)).raw ({ 5 });
        return text (s);
    }

    // One "PARAM" child with "id" and a double "value", and no children.
    StateBytes& param (const char* id, double value)
    {
        return text ("PARAM").count (2).text ("id").stringValue (id).text ("value").doubleValue (value).count (0);
    }

    const void* data() const { return bytes.data(); }
    int size() const { return static_cast<int> (bytes.size()); }
};
