#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto pluginName = "ZEL VORN";
} // namespace

VornProcessor::VornProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "PARAMETERS", Params::createLayout()), parameters (apvts)
{
    SavedState::startAtExactDefaults (apvts);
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

void VornProcessor::selectProgramFromWindow (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    setCurrentProgram (index);
    updateHostDisplay (ChangeDetails {}.withProgramChanged (true));
}

const juce::String VornProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();
    if (index < 0 || static_cast<std::size_t> (index) >= presets.size())
        return {};
    return presets[static_cast<std::size_t> (index)].name;
}

void VornProcessor::changeProgramName (int, const juce::String&) {}

void VornProcessor::getStateInformation (juce::MemoryBlock& destData) { SavedState::save (apvts, currentProgram.load(), destData); }

void VornProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto program = SavedState::restore (apvts, data, sizeInBytes, getNumPrograms());
    if (! program.has_value())
        return;

    // The program that was current when the state was saved is current again. The host reads it
    // with the restored values (the framework's controller takes the program from the processor
    // when the host hands it the state).
    currentProgram = *program;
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
