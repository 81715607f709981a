/*
 * Builds the host parameter layout from the parameter table: three float parameters (gain,
 * ceiling, release) take their range from the table's minimum, maximum, step and skew, and bypass
 * becomes a bool parameter. RawValues keeps pointers to a state's raw float atomics, so read() can
 * fill the audio path's settings without locks; it needs a state built from createLayout.
 */
#include "Params.h"

namespace
{
using juce::AudioParameterFloatAttributes;

juce::NormalisableRange<float> rangeOf (const ParameterTable::Parameter& p) { return { p.minimum, p.maximum, p.step, p.skew }; }

std::unique_ptr<juce::AudioParameterFloat> floatParameter (const ParameterTable::Parameter& p, AudioParameterFloatAttributes attributes)
{
    // Every parameter gets version hint 1 in its ParameterID.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { p.id, 1 }, p.name, rangeOf (p), p.defaultValue, attributes);
}

// A level's text: the value with one decimal, then its unit ("-1.0 dBTP").
AudioParameterFloatAttributes levelText (const ParameterTable::Parameter& p)
{
    const juce::String unit = juce::String (" ") + p.unit;
    // The unit string is built once and copied into the lambda, so each call only formats the
    // number; the maximum-length argument is ignored.
    return AudioParameterFloatAttributes().withStringFromValueFunction ([unit] (float value, int)
                                                                        { return juce::String (static_cast<double> (value), 1) + unit; });
}
} // namespace

namespace Params
{
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    using namespace ParameterTable;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (floatParameter (gain, levelText (gain)));
    layout.add (floatParameter (ceiling, levelText (ceiling)));
    // The release time shows whole milliseconds, its unit as the parameter's label.
    layout.add (floatParameter (release, AudioParameterFloatAttributes().withLabel (release.unit)));
    // A table default of 1.0 gives a bypass that starts on, and 0.0 one that starts off.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypass.id, 1 }, bypass.name, bypass.defaultValue > 0.5f));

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
    // Each load is relaxed and independent, so a block can see one parameter's new value beside
    // another's old one.
    settings.limiter.ceilingDb = ceiling->load (std::memory_order_relaxed);
    settings.limiter.releaseMs = release->load (std::memory_order_relaxed);
    settings.limiter.gainDb = gain->load (std::memory_order_relaxed);
    // Same 0.5 threshold as the bool default in createLayout.
    settings.bypassed = bypass->load (std::memory_order_relaxed) > 0.5f;
    return settings;
}
} // namespace Params
