#pragma once

// What the benchmarks share: the settings and the signal they run on, a source of consecutive
// blocks of it, and the timing of a batch of blocks.

#include "ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string_view>
#include <vector>

namespace bench
{
// The settings of the "Loud Master" program, which push the test signal into limiting.
inline constexpr const ParameterTable::FactoryProgram& loudMasterProgram = ParameterTable::factoryPrograms[2];
static_assert (std::string_view (loudMasterProgram.name) == "Loud Master");
inline constexpr float gainDb = loudMasterProgram.gainDb;
inline constexpr float ceilingDb = loudMasterProgram.ceilingDb;
inline constexpr float releaseMs = loudMasterProgram.releaseMs;

// Ten seconds of programme-like material (noise and a tone) that the settings push into limiting.
inline const std::vector<std::vector<float>>& testSignal (double rate)
{
    static std::map<double, std::vector<std::vector<float>>> signals;
    auto& signal = signals[rate];
    if (signal.empty())
    {
        std::mt19937 rng (1770);
        std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
        const auto length = static_cast<std::size_t> (10.0 * rate);
        signal.assign (2, std::vector<float> (length));
        for (std::size_t i = 0; i < length; ++i)
            for (std::size_t ch = 0; ch < 2; ++ch)
                signal[ch][i] =
                    noise (rng) + 0.5f * static_cast<float> (std::sin (6.283185307179586 * 220.0 * static_cast<double> (i) / rate + ch));
    }
    return signal;
}

// Blocks timed together: enough that a pair of clock readings (tens of nanoseconds) does not
// weigh on the per-frame cost of small blocks.
inline int blocksPerBatch (int blockSize) { return std::max (1, 4096 / blockSize); }

/** Feeds consecutive blocks of the test signal into a batch of work buffers, wrapping at its end. */
struct BlockSource
{
    BlockSource (double rate, int channels, int blockSize, int batchSize) :
        signal (testSignal (rate)), staging (channels, blockSize * batchSize), block (blockSize)
    {
        for (int j = 0; j < batchSize; ++j)
        {
            std::vector<float*> pointers;
            for (int ch = 0; ch < channels; ++ch)
                pointers.push_back (staging.getWritePointer (ch, j * blockSize));
            blocks.emplace_back (pointers.data(), channels, blockSize);
        }
    }

    /** Fills every block of the batch with the next stretches of the signal. */
    void next()
    {
        for (std::size_t j = 0; j < blocks.size(); ++j)
        {
            if (position + static_cast<std::size_t> (block) > signal[0].size())
                position = 0;
            for (int ch = 0; ch < staging.getNumChannels(); ++ch)
                std::copy_n (signal[static_cast<std::size_t> (ch)].data() + position, block, blocks[j].getWritePointer (ch));
            position += static_cast<std::size_t> (block);
        }
    }

    const std::vector<std::vector<float>>& signal;
    juce::AudioBuffer<float> staging;
    std::vector<juce::AudioBuffer<float>> blocks; // views into staging, one per block of the batch
    int block;
    std::size_t position = 0;
};

// Times body (j) for every block j of a batch once per iteration, after the untimed preparation of
// the batch (fetching the next stretches of the signal), and reports ns per frame and the
// real-time factor.
template <typename Untimed, typename Body>
void timeBlocks (benchmark::State& state, double rate, int blockSize, int batchSize, Untimed&& untimed, Body&& body)
{
    for (auto _ : state)
    {
        untimed();
        const auto start = std::chrono::steady_clock::now();
        for (int j = 0; j < batchSize; ++j)
            body (j);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
    const double frames = static_cast<double> (blockSize) * batchSize;
    state.counters["ns/frame"] =
        benchmark::Counter (frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace bench
