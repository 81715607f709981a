#pragma once

#include "DesignConstants.h"

#include <cstddef>
#include <vector>

/** How the limiter keeps the memory of its delay lines. Both give the same output bit for bit. */
enum class DelayLineStorage
{
    ring,  // a ring whose memory is mapped twice in a row: a stretch of the line that runs past the
           // ring's end goes on at its start, so the held samples never move (where the system can
           // map it; otherwise the plain storage below)
    plain, // plain memory: when the room behind the held samples runs out, they move to its front
};

/** The memory behind the limiter's delay lines: one line of floats per channel, cleared.

    As a ring, each line is ringLength() floats mapped twice, back to back: line(ch)[i] and
    line(ch)[i + ringLength()] are the same float, for i below ringLength(), and length() is twice
    the ring. Any stretch of at most ringLength() floats that starts in the first copy can be read
    and written as one array. As plain memory, a line is length() separate floats and ringLength() is 0.

    All of it is made in allocate (which maps memory and may make system calls), cleared there, and
    given back when allocated again or destroyed; nothing is allocated or mapped afterwards. It moves
    but is not copied. */
class DelayLineMemory
{
public:
    static constexpr std::size_t numLines = AudioPathDesign::maxChannels;

    DelayLineMemory() = default;
    ~DelayLineMemory();
    DelayLineMemory (DelayLineMemory&& other) noexcept;
    DelayLineMemory& operator= (DelayLineMemory&& other) noexcept;
    DelayLineMemory (const DelayLineMemory&) = delete;
    DelayLineMemory& operator= (const DelayLineMemory&) = delete;

    /** Makes the lines afresh, every float 0: rings of at least ringAtLeast floats each (whole pages
        of memory) where `wanted` is the ring and the system can map one, otherwise plain lines of
        plainLength floats. Returns the storage made. */
    DelayLineStorage allocate (std::size_t ringAtLeast, std::size_t plainLength, DelayLineStorage wanted);

    float* line (std::size_t channel) const noexcept { return lines[channel]; }

    /** The floats that can be addressed from line(ch) on. */
    std::size_t length() const noexcept { return addressable; }

    /** The floats in one turn of the ring, or 0 for plain lines. */
    std::size_t ringLength() const noexcept { return ring; }

    /** The storage the lines are in. */
    DelayLineStorage storage() const noexcept { return ring != 0 ? DelayLineStorage::ring : DelayLineStorage::plain; }

private:
    bool mapRings (std::size_t ringAtLeast);
    void release() noexcept;

    float* lines[numLines] {};
    std::size_t addressable = 0, ring = 0;
    void* mapped = nullptr; // the rings' address range, when mapped
    std::size_t mappedBytes = 0;
    std::vector<float> plain; // the plain lines, one after the other
};
