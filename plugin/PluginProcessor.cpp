#include "PluginProcessor.h"

#include "AudioBlock.h"
#include "DesignConstants.h"
#include "LimitAndMeasure.h"
#include "PluginEditor.h"
#include "Presets.h"
#include "SavedState.h"

#include <cmath>
#include <limits>

namespace
{
constexpr auto pluginName = "ZEL VORN";

// The bypass ramp's values are taken this many at a time, then each channel is mixed with them.
constexpr int rampStretch = 256;

// A block's peak as the meters receive it. Finite peaks pass unchanged; an infinite sample from a
// broken upstream source (or a NaN, should the measurement return one) is published as the largest
// finite level, so that the meters pin at their top, as for any overload, instead of receiving a
// value they cannot draw.
float publishablePeak (float magnitude) noexcept { return std::isfinite (magnitude) ? magnitude : std::numeric_limits<float>::max(); }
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
    const int outputChannels = getTotalNumOutputChannels();
    const auto dspChannels = std::min (static_cast<std::size_t> (outputChannels), AudioPathDesign::maxChannels);

    limiter.prepare (sampleRate, dspChannels, instructionSet);
    meter.prepare (sampleRate, dspChannels, instructionSet);
    setLatencySamples (static_cast<int> (limiter.getLatencySamples()));

    bypassMix.reset (sampleRate, AudioPathDesign::bypassRampSeconds);
    dryBuffer.setSize (outputChannels, samplesPerBlock);
    rampValues.assign (static_cast<std::size_t> (std::max (samplesPerBlock, 0)), 0.0f);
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

    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();
    const auto frames = static_cast<std::size_t> (numSamples);

    for (int ch = ins; ch < outs; ++ch)
        buffer.clear (ch, 0, numSamples);

    // The settings, read once: one reading of the switch serves the crossfade and the gain-reduction
    // display alike.
    const auto settings = parameters.read();
    limiter.setSettings (settings.limiter);

    // The input's peak, before the input gain.
    const float inputPeak = publishablePeak (AudioBlock::peakMagnitude (buffer, numSamples));
    levels.inputPeak.store (inputPeak, std::memory_order_relaxed);

    // The bypass target: a change starts a 10 ms ramp.
    bypassMix.setTargetValue (settings.bypassed ? 1.0f : 0.0f);
    const bool crossfading = settings.bypassed || bypassMix.isSmoothing();
    const bool restingBypassed = settings.bypassed && ! bypassMix.isSmoothing();

    // The limiter runs whether bypassed or not, so that un-bypassing finds it settled. Loudness is
    // measured on what leaves the plug-in: fully engaged, that is the limiter's output, and the meter
    // takes each frame as the limiter makes it; while crossfading it is measured after the crossfade.
    const auto limited = static_cast<std::size_t> (juce::jmin (outs, buffer.getNumChannels()));
    auto* const* channels = buffer.getArrayOfWritePointers();
    bool onePass = false; // whether the crossfade, if any, ran in the one pass
    if (! crossfading)
    {
        limitAndMeasure (limiter, meter, channels, limited, frames);
    }
    else
    {
        // While bypassed or ramping, the crossfade comes between the limiter and the meter. The
        // ramp's values for the block are taken first (none while it rests at its target). One pass
        // can limit, crossfade and measure, reading each dry sample from the buffer just before
        // its output replaces it; where it cannot, a dry copy is kept and the three steps run one
        // after the other with the same ramp values.
        const bool rampFits = frames <= rampValues.size();
        const float* const ramp = rampFits && bypassMix.isSmoothing() ? takeRampValues (numSamples) : nullptr;
        const BypassCrossfade inPlace { buffer.getArrayOfReadPointers(), ramp, bypassMix.getTargetValue() };
        onePass = rampFits && limitCrossfadeAndMeasure (limiter, meter, channels, limited, frames, inPlace);
        if (! onePass)
        {
            // The dry copy is taken before the limiter: bypass crossfades to the untouched,
            // undelayed input.
            dryBuffer.makeCopyOf (buffer, true);
            limiter.process (channels, limited, frames);
            crossfadeToDry (buffer, outs, ramp);
            meter.process (buffer.getArrayOfReadPointers(), std::min (meter.getNumChannels(), limited), frames);
        }
    }

    // Published in every block, an empty one included. The output's peak and the gain reduction
    // are worked out before the loudness is read: they do not wait for the meter's last samples.
    // (The output peak is finite for the processed signal; a non-finite dry sample can reach the
    // output while bypassed. While bypassed the limiter does not act on what the user hears.)
    // Bypassed with the ramp at rest all block, after the one pass (whose dry samples are finite),
    // every output sample is its input sample plus a zero (the limited sample times 0): the
    // output's peak is the input's.
    const bool outputIsInput = onePass && restingBypassed;
    const float outputPeak = outputIsInput ? inputPeak : publishablePeak (AudioBlock::peakMagnitude (buffer, numSamples));
    const float gainReduction =
        settings.bypassed ? 0.0f : -20.0f * std::log10 (std::max (limiter.getGain(), AudioPathDesign::smallestReportedGain));
    momentaryLufs.store (meter.getMomentaryLufs(), std::memory_order_seq_cst);
    shortTermLufs.store (meter.getShortTermLufs(), std::memory_order_seq_cst);
    levels.outputPeak.store (outputPeak, std::memory_order_relaxed);
    levels.gainReductionDb.store (gainReduction, std::memory_order_relaxed);
}

const float* VornProcessor::takeRampValues (int numSamples) noexcept
{
    // Stepped on a copy held in registers, then put back: the same steps, without the ramp's state
    // going through memory between samples.
    auto ramp = bypassMix;
    for (int i = 0; i < numSamples; ++i)
        rampValues[static_cast<std::size_t> (i)] = ramp.getNextValue();
    bypassMix = ramp;
    return rampValues.data();
}

void VornProcessor::crossfadeToDry (juce::AudioBuffer<float>& buffer, int outs, const float* ramp) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int mixChannels = juce::jmin (outs, buffer.getNumChannels(), dryBuffer.getNumChannels());
    auto* const* out = buffer.getArrayOfWritePointers();
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();

    if (ramp != nullptr)
    {
        for (int ch = 0; ch < mixChannels; ++ch)
            AudioBlock::crossfade (out[ch], dry[ch], ramp, numSamples);
        return;
    }

    // The ramp steps once per sample; its values for a stretch of the block are taken first, then
    // each channel is mixed with them.
    for (int start = 0; start < numSamples; start += rampStretch)
    {
        const int n = juce::jmin (rampStretch, numSamples - start);
        float stretch[rampStretch];
        for (int i = 0; i < n; ++i)
            stretch[i] = bypassMix.getNextValue();
        for (int ch = 0; ch < mixChannels; ++ch)
            AudioBlock::crossfade (out[ch] + start, dry[ch] + start, stretch, n);
    }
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

    const auto& presets = Presets::getFactoryPresets();
    if (static_cast<std::size_t> (index) >= presets.size())
        return;

    // Written as host-side edits: the host and every attached control learn the new values.
    for (const auto& [identifier, value] : presets[static_cast<std::size_t> (index)].values)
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
