#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto pluginName = "ZEL VORN";

// Names in the parameter state's tree.
constexpr auto parameterType = "PARAM";
constexpr auto idProperty = "id";
constexpr auto valueProperty = "value";

bool hasChildFor (const juce::ValueTree& state, const juce::String& parameterId)
{
    for (const auto& child : state)
        if (child.getProperty (idProperty).toString() == parameterId)
            return true;
    return false;
}

// A stored "value" that reads as NaN (a NaN double, or a text such as "nan") would pass through
// every range clamp into the parameter. It counts as no value: the parameter gets its default,
// as it would for a child without one. Every other value is clamped by the parameter itself.
void replaceValuesThatAreNotNumbers (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : state)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());
        if (parameter == nullptr || ! child.hasProperty (valueProperty))
            continue;

        if (std::isnan (static_cast<float> (child.getProperty (valueProperty))))
        {
            const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
            child.setProperty (valueProperty, static_cast<double> (defaultValue), nullptr);
        }
    }
}

// A parameter that the loaded tree has no child for keeps its present value. Left to itself the
// parameter state would append a child with the identifier alone and so reset the parameter to
// its default; appending the child here, in identifier order after the loaded ones, with the
// present value, leaves the parameter where it is.
void appendChildrenForMissingParameters (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                                         juce::StringArray parameterIds)
{
    parameterIds.sort (false);
    for (const auto& id : parameterIds)
    {
        if (hasChildFor (state, id))
            continue;

        const auto presentValue = static_cast<double> (parameters.getRawParameterValue (id)->load());
        state.appendChild (juce::ValueTree (parameterType, { { idProperty, id }, { valueProperty, presentValue } }), nullptr);
    }
}
} // namespace

VornProcessor::VornProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "PARAMETERS", Params::createLayout()), parameters (apvts)
{
    // The parameter state starts each raw value, and the tree's "value", at the unsnapped image
    // of the normalised default (99.9999924 ms for "release"), and later treats the exact default
    // as too close to that to write. Telling it each parameter's own value once puts the exact
    // default into the raw value, which the audio path reads, and writing that into the tree makes
    // a new processor's state store it. Nobody listens to the processor yet: the host hears nothing.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());

    for (auto child : apvts.state)
        if (auto* rawValue = apvts.getRawParameterValue (child.getProperty (idProperty).toString()))
            child.setProperty (valueProperty, static_cast<double> (rawValue->load()), nullptr);
}

VornProcessor::~VornProcessor() = default;

const juce::String VornProcessor::getName() const { return pluginName; }

void VornProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    path.prepare (sampleRate, static_cast<std::size_t> (getTotalNumOutputChannels()),
                  static_cast<std::size_t> (std::max (samplesPerBlock, 0)), instructionSet);
    setLatencySamples (static_cast<int> (path.getLatencySamples()));
}

void VornProcessor::releaseResources() {}

void VornProcessor::setInstructionSet (InstructionSet instructions) noexcept { instructionSet = instructions; }

void VornProcessor::reportLoadedStateToHost() noexcept
{
    // A host that selects a program from a thread other than the framework's message thread (as a
    // DAW restoring a project does, just before it hands back the saved state) has the program's
    // values reported to it by the framework only with the next processed block. Left alone, that
    // late report reaches the host after the state was loaded and the host writes the program's
    // values back over the user's. Reporting every parameter's present value once, here on the
    // audio thread before that block's report leaves, replaces the stale values with the loaded
    // ones. This happens once after each state load, never in steady state.
    // A plain read first: in steady state no block pays for an exchange.
    if (! loadedStateToReport.load (std::memory_order_relaxed) || ! loadedStateToReport.exchange (false, std::memory_order_acquire))
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void VornProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    reportLoadedStateToHost();
    juce::AudioProcessor::processBlockBypassed (buffer, midiMessages);
}

void VornProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    reportLoadedStateToHost();

    // Output channels without an input carry silence, not whatever the host left in them.
    const int numSamples = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    // The parameters are read once: one reading of the switch serves the crossfade and the
    // gain-reduction display alike.
    const auto channels = static_cast<std::size_t> (juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()));
    const auto readings =
        path.process (buffer.getArrayOfWritePointers(), channels, static_cast<std::size_t> (numSamples), parameters.read());

    // Published in every block, an empty one included.
    levels.inputPeak.store (readings.inputPeak, std::memory_order_relaxed);
    momentaryLufs.store (readings.momentaryLufs, std::memory_order_seq_cst);
    shortTermLufs.store (readings.shortTermLufs, std::memory_order_seq_cst);
    levels.outputPeak.store (readings.outputPeak, std::memory_order_relaxed);
    levels.gainReductionDb.store (readings.gainReductionDb, std::memory_order_relaxed);
}

double VornProcessor::getTailLengthSeconds() const { return 0.0; }
bool VornProcessor::acceptsMidi() const { return false; }
bool VornProcessor::producesMidi() const { return false; }
bool VornProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VornProcessor::createEditor() { return new VornEditor (*this); }

bool VornProcessor::hasEditor() const { return true; }

int VornProcessor::getNumPrograms() { return static_cast<int> (Presets::getFactoryPresets().size()); }

int VornProcessor::getCurrentProgram() { return currentProgram; }

void VornProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    // Written as host-side edits: the host and every attached control learn the new values.
    for (const auto& [identifier, value] : Presets::getFactoryPresets()[static_cast<std::size_t> (index)].values)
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

    // The bytes come from a project file: a tree that is cut short, nested absurdly deep or
    // announces more content than the bytes hold is unreadable and changes nothing.
    if (! StateGuard::isCompleteTree (data, static_cast<std::size_t> (sizeInBytes)))
        return;

    juce::MemoryInputStream stream (data, static_cast<std::size_t> (sizeInBytes), false);
    auto tree = juce::ValueTree::readFromStream (stream);
    if (! tree.isValid())
        return;

    juce::StringArray parameterIds;
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parameterIds.add (withId->getParameterID());

    replaceValuesThatAreNotNumbers (tree, apvts);
    appendChildrenForMissingParameters (tree, apvts, parameterIds);
    apvts.replaceState (tree);
    loadedStateToReport.store (true, std::memory_order_release);
}

bool VornProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VornProcessor(); }
