#pragma once

#include "AudioPath.h"
#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** VORN's four parameters as the framework's parameters, built from the table of parameters
    (ParameterTable.h), with their texts. */
namespace Params
{
inline constexpr const char* gainId = ParameterTable::gain.id;
inline constexpr const char* ceilingId = ParameterTable::ceiling.id;
inline constexpr const char* releaseId = ParameterTable::release.id;
inline constexpr const char* bypassId = ParameterTable::bypass.id;

/** The four parameters in host order (ParameterTable::parameters). */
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
