#pragma once

#include <atomic>

namespace zel::ui
{
/** The three level values that a meter reads: 32-bit float atomics, published by the audio thread
    once per block, so that a meter can hold the record and pick one by index. */
struct MeterLevels
{
    std::atomic<float> inputPeak { 0.0f };       // 0: linear peak of the block's input, before the input gain
    std::atomic<float> outputPeak { 0.0f };      // 1: linear peak of the block's final output
    std::atomic<float> gainReductionDb { 0.0f }; // 2: limiter gain reduction in positive decibels

    static constexpr int numValues = 3;

    /** The value at index 0, 1 or 2, in the order above. */
    const std::atomic<float>& operator[] (int index) const noexcept
    {
        return index == 0 ? inputPeak : (index == 1 ? outputPeak : gainReductionDb);
    }
};
} // namespace zel::ui
