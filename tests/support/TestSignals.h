#pragma once

// Seeded test signals shared by the suites: a seed gives the same samples in every test, channel
// by channel. Plain C++, for the DSP tests as well as the framework-level ones.

#include <cstddef>
#include <random>
#include <vector>

using Signal = std::vector<std::vector<float>>; // [channel][sample]

/** Uniform white noise between -amplitude and +amplitude. */
inline Signal noiseSignal (std::size_t channels, std::size_t length, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Signal s (channels, std::vector<float> (length));
    for (auto& channel : s)
        for (auto& x : channel)
            x = dist (rng);
    return s;
}
