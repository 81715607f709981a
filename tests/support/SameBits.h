#pragma once

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

/** Whether two values are the same to the bit (so NaNs of one pattern match, and 0 and -0 do not). */
inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
inline bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

// Every sample of every channel the same to the bit.
inline ::testing::AssertionResult sameSignal (const Signal& actual, const Signal& expected)
{
    for (std::size_t ch = 0; ch < expected.size(); ++ch)
        for (std::size_t i = 0; i < expected[ch].size(); ++i)
            if (! sameBits (actual[ch][i], expected[ch][i]))
                return ::testing::AssertionFailure()
                       << "channel " << ch << " sample " << i << ": " << actual[ch][i] << " against " << expected[ch][i];
    return ::testing::AssertionSuccess();
}
