#include "Params.h"

namespace
{
juce::String formatDecibels (float value, const char* unit) { return juce::String (static_cast<double> (value), 1) + unit; }
} // namespace

namespace Params
{
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    using juce::AudioParameterFloat;
    using juce::AudioParameterFloatAttributes;
    using Range = juce::NormalisableRange<float>;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<AudioParameterFloat> (
        juce::ParameterID { gainId, 1 }, "Gain", Range (0.0f, 24.0f, 0.01f, 1.0f), 0.0f,
        AudioParameterFloatAttributes().withStringFromValueFunction ([] (float value, int) { return formatDecibels (value, " dB"); })));

    layout.add (std::make_unique<AudioParameterFloat> (
        juce::ParameterID { ceilingId, 1 }, "Ceiling", Range (-12.0f, 0.0f, 0.1f, 1.0f), -1.0f,
        AudioParameterFloatAttributes().withStringFromValueFunction ([] (float value, int) { return formatDecibels (value, " dBTP"); })));

    layout.add (std::make_unique<AudioParameterFloat> (juce::ParameterID { releaseId, 1 }, "Release", Range (1.0f, 1000.0f, 1.0f, 0.4f),
                                                       100.0f, AudioParameterFloatAttributes().withLabel ("ms")));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypassId, 1 }, "Bypass", false));

    return layout;
}

RawValues::RawValues (juce::AudioProcessorValueTreeState& state) :
    gain (state.getRawParameterValue (gainId)), ceiling (state.getRawParameterValue (ceilingId)),
    release (state.getRawParameterValue (releaseId)), bypass (state.getRawParameterValue (bypassId))
{
}

AudioPathSettings RawValues::read() const noexcept
{
    AudioPathSettings settings;
    settings.limiter.ceilingDb = ceiling->load (std::memory_order_relaxed);
    settings.limiter.releaseMs = release->load (std::memory_order_relaxed);
    settings.limiter.gainDb = gain->load (std::memory_order_relaxed);
    settings.bypassed = bypass->load (std::memory_order_relaxed) > 0.5f;
    return settings;
}
} // namespace Params
