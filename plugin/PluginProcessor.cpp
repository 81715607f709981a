#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"

#include <cmath>

namespace
{
constexpr auto pluginName = "ZEL VORN";

// Length of the bypass crossfade.
constexpr double bypassRampSeconds = 0.01;

// Gain reduction is reported down to this linear gain, that is at most 120 dB.
constexpr float smallestReportedGain = 0.000001f;

juce::String formatDecibels (float value, const char* unit)
{
    return juce::String (static_cast<double> (value), 1) + unit;
}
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
        juce::ParameterID { "gain", 1 }, "Gain", Range (0.0f, 24.0f, 0.01f, 1.0f), 0.0f,
        AudioParameterFloatAttributes().withStringFromValueFunction ([] (float value, int) { return formatDecibels (value, " dB"); })));

    layout.add (std::make_unique<AudioParameterFloat> (
        juce::ParameterID { "ceiling", 1 }, "Ceiling", Range (-12.0f, 0.0f, 0.1f, 1.0f), -1.0f,
        AudioParameterFloatAttributes().withStringFromValueFunction ([] (float value, int) { return formatDecibels (value, " dBTP"); })));

    layout.add (std::make_unique<AudioParameterFloat> (
        juce::ParameterID { "release", 1 }, "Release", Range (1.0f, 1000.0f, 1.0f, 0.4f), 100.0f,
        AudioParameterFloatAttributes().withLabel ("ms")));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));

    return layout;
}
} // namespace Params

VornProcessor::VornProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
    gainParam = apvts.getRawParameterValue ("gain");
    ceilingParam = apvts.getRawParameterValue ("ceiling");
    releaseParam = apvts.getRawParameterValue ("release");
    bypassParam = apvts.getRawParameterValue ("bypass");
}

VornProcessor::~VornProcessor() = default;

const juce::String VornProcessor::getName() const { return pluginName; }

void VornProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int outputChannels = getTotalNumOutputChannels();
    const auto dspChannels = static_cast<std::size_t> (juce::jmin (outputChannels, 2));

    limiter.prepare (sampleRate, dspChannels);
    setLatencySamples (static_cast<int> (limiter.getLatencySamples()));

    bypassMix.reset (sampleRate, bypassRampSeconds);
    dryBuffer.setSize (outputChannels, samplesPerBlock);
}

void VornProcessor::releaseResources() {}

void VornProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();

    for (int ch = ins; ch < outs; ++ch)
        buffer.clear (ch, 0, numSamples);

    limiter.setParameters (ceilingParam->load (std::memory_order_relaxed),
                           releaseParam->load (std::memory_order_relaxed),
                           gainParam->load (std::memory_order_relaxed));

    levels.inputPeak.store (buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);

    // One reading of the switch serves the crossfade and the gain-reduction display alike.
    const bool bypassed = bypassParam->load (std::memory_order_relaxed) > 0.5f;
    bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);

    // The dry copy is taken before the limiter: bypass crossfades to the untouched, undelayed input.
    dryBuffer.makeCopyOf (buffer, true);

    // The limiter runs whether bypassed or not, so that un-bypassing finds it settled.
    const auto limited = static_cast<std::size_t> (juce::jmin (outs, buffer.getNumChannels()));
    limiter.process (buffer.getArrayOfWritePointers(), limited, static_cast<std::size_t> (numSamples));

    if (bypassed || bypassMix.isSmoothing())
    {
        const int mixChannels = juce::jmin (outs, buffer.getNumChannels(), dryBuffer.getNumChannels());
        auto* const* out = buffer.getArrayOfWritePointers();
        const auto* const* dry = dryBuffer.getArrayOfReadPointers();

        for (int i = 0; i < numSamples; ++i)
        {
            const float v = bypassMix.getNextValue();
            for (int ch = 0; ch < mixChannels; ++ch)
                out[ch][i] = out[ch][i] * (1.0f - v) + dry[ch][i] * v;
        }
    }

    levels.outputPeak.store (buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);

    // While bypassed the limiter does not act on what the user hears.
    const float gainReduction = bypassed ? 0.0f : -20.0f * std::log10 (std::max (limiter.getGain(), smallestReportedGain));
    levels.gainReductionDb.store (gainReduction, std::memory_order_relaxed);
}

double VornProcessor::getTailLengthSeconds() const { return 0.0; }
bool VornProcessor::acceptsMidi() const { return false; }
bool VornProcessor::producesMidi() const { return false; }
bool VornProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VornProcessor::createEditor()
{
    return new VornEditor (*this);
}

bool VornProcessor::hasEditor() const { return true; }

int VornProcessor::getNumPrograms()
{
    return static_cast<int> (Presets::getFactoryPresets().size());
}

int VornProcessor::getCurrentProgram() { return currentProgram; }

void VornProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    const auto& presets = Presets::getFactoryPresets();
    if (static_cast<std::size_t> (index) >= presets.size())
        return;

    // Written as host-side edits: the host and every attached control learn the new values.
    for (const auto& [identifier, value] : presets[static_cast<std::size_t> (index)].values)
        if (auto* parameter = apvts.getParameter (identifier))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

const juce::String VornProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();
    if (index < 0 || static_cast<std::size_t> (index) >= presets.size())
        return {};
    return presets[static_cast<std::size_t> (index)].name;
}

void VornProcessor::changeProgramName (int, const juce::String&) {}

void VornProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (! state.isValid())
        return;

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void VornProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryInputStream stream (data, static_cast<std::size_t> (sizeInBytes), false);
    auto tree = juce::ValueTree::readFromStream (stream);
    if (tree.isValid())
        apvts.replaceState (tree);
}

bool VornProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VornProcessor();
}
