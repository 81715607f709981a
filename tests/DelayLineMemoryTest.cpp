#include "DelayLineMemory.h"

#include <gtest/gtest.h>

#include <cstddef>

// A ring's second turn is its first: a float written through either copy reads back through the
// other, each line is a ring of its own, and lines made again start cleared. The plain lines are
// as long as asked, cleared, and separate.
TEST (DelayLineMemory, RingsReadTheSameFloatsOneTurnOnAndLinesStartCleared)
{
    DelayLineMemory memory;
    for (const std::size_t ringAtLeast : { std::size_t (608), std::size_t (1024), std::size_t (1025), std::size_t (1280) })
    {
        SCOPED_TRACE (ringAtLeast);
        ASSERT_EQ (memory.allocate (ringAtLeast, 100, DelayLineStorage::ring), DelayLineStorage::ring);
        const auto ring = memory.ringLength();
        ASSERT_GE (ring, ringAtLeast);
        ASSERT_EQ (memory.length(), 2 * ring);

        for (std::size_t ch = 0; ch < DelayLineMemory::numLines; ++ch)
            for (std::size_t i = 0; i < memory.length(); ++i)
                ASSERT_EQ (memory.line (ch)[i], 0.0f) << "line " << ch << ", float " << i;

        for (std::size_t ch = 0; ch < DelayLineMemory::numLines; ++ch)
            for (std::size_t i = 0; i < ring; ++i)
            {
                memory.line (ch)[i] = static_cast<float> (ch * ring + i);
                memory.line (ch)[ring + (i + 1) % ring] = -1.0f; // written through the second copy
                ASSERT_EQ (memory.line (ch)[ring + i], static_cast<float> (ch * ring + i)) << "line " << ch << ", float " << i;
                ASSERT_EQ (memory.line (ch)[(i + 1) % ring], -1.0f) << "line " << ch << ", float " << i;
                memory.line (ch)[(i + 1) % ring] = 0.0f;
            }
        for (std::size_t ch = 0; ch < DelayLineMemory::numLines; ++ch)
            for (std::size_t i = 1; i < ring; ++i)
                ASSERT_EQ (memory.line (ch)[i], static_cast<float> (ch * ring + i)) << "line " << ch << " was written by another";
    }

    ASSERT_EQ (memory.allocate (1024, 1120, DelayLineStorage::plain), DelayLineStorage::plain);
    EXPECT_EQ (memory.ringLength(), 0u);
    ASSERT_EQ (memory.length(), 1120u);
    for (std::size_t ch = 0; ch < DelayLineMemory::numLines; ++ch)
        for (std::size_t i = 0; i < memory.length(); ++i)
        {
            ASSERT_EQ (memory.line (ch)[i], 0.0f);
            memory.line (ch)[i] = static_cast<float> (ch + 1);
        }
    EXPECT_EQ (memory.line (0)[1119], 1.0f) << "the second line overlaps the first";
}
