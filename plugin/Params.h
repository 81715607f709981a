#pragma once

#include "AudioPath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** VORN's four parameters: each one's identifier, range and text are defined here and nowhere
    else; everything else addresses a parameter by these identifiers. */
namespace Params
{
inline constexpr const char* gainId = "gain";       // input gain, dB, 0 to 24
inline constexpr const char* ceilingId = "ceiling"; // true-peak ceiling, dBTP, -12 to 0
inline constexpr const char* releaseId = "release"; // release time, ms, 1 to 1000
inline constexpr const char* bypassId = "bypass";   // off or on

/** The four parameters in host order: gain, ceiling, release, bypass. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The parameters' raw values, as the audio thread reads them: the framework's float atomics. */
struct RawValues
{
    /** The raw values of the four parameters of a parameter state built from createLayout. */
    explicit RawValues (juce::AudioProcessorValueTreeState& state);

    /** The present values, each read once. */
    AudioPathSettings read() const noexcept;

    std::atomic<float>* gain = nullptr;
    std::atomic<float>* ceiling = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* bypass = nullptr;
};
} // namespace Params
