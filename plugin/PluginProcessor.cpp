#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"
#include "StateGuard.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace
{
constexpr auto pluginName = "ZEL VORN";

// Length of the bypass crossfade.
constexpr double bypassRampSeconds = 0.01;

// Gain reduction is reported down to this linear gain, that is at most 120 dB.
constexpr float smallestReportedGain = 0.000001f;

// A block's peak as the meters receive it. Finite peaks pass unchanged; an infinite sample from a
// broken upstream source (or a NaN, should the measurement return one) is published as the largest
// finite level, so that the meters pin at their top, as for any overload, instead of receiving a
// value they cannot draw.
float publishablePeak (float magnitude) noexcept { return std::isfinite (magnitude) ? magnitude : std::numeric_limits<float>::max(); }

// The largest magnitude of the first numSamples samples of every channel. A NaN sample counts as no
// level (the rest of the block's peak stands); infinite samples give infinity. Sixteen samples are
// compared at once, in four independent running maxima that serve every channel and meet once at
// the end: the largest magnitude does not depend on the order of comparison.
float peakMagnitude (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    float peak = 0.0f;
#if defined(__SSE2__)
    const __m128 signBit = _mm_set1_ps (-0.0f);
    __m128 peaks[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
#endif
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* const samples = buffer.getReadPointer (ch);
        int i = 0;
#if defined(__SSE2__)
        const auto magnitudes = [&] (int at) { return _mm_andnot_ps (signBit, _mm_loadu_ps (samples + at)); };
        for (; i + 16 <= numSamples; i += 16)
            for (int k = 0; k < 4; ++k)
                peaks[k] = _mm_max_ps (magnitudes (i + 4 * k), peaks[k]); // a NaN keeps peaks[k]
        for (; i + 4 <= numSamples; i += 4)
            peaks[0] = _mm_max_ps (magnitudes (i), peaks[0]);
#endif
        for (; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i])); // a NaN keeps peak
    }
#if defined(__SSE2__)
    __m128 all = _mm_max_ps (_mm_max_ps (peaks[0], peaks[1]), _mm_max_ps (peaks[2], peaks[3]));
    all = _mm_max_ps (all, _mm_movehl_ps (all, all));
    all = _mm_max_ps (all, _mm_shuffle_ps (all, all, 1));
    peak = std::max (peak, _mm_cvtss_f32 (all));
#endif
    return peak;
}

// The bypass crossfade, out = out * (1 - v) + dry * v for each sample with its ramp value v, four
// samples at a time. Once the fade back to the processed signal has ended (v = 0), a non-finite dry
// sample must not turn the processed one into NaN through 0 * inf: that sample keeps the processed
// value; finite samples take the crossfade's arithmetic unchanged.
constexpr int rampStretch = 256;

void crossfade (float* out, const float* dry, const float* ramp, int numSamples) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
    const __m128 signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 o = _mm_loadu_ps (out + i), d = _mm_loadu_ps (dry + i), v = _mm_loadu_ps (ramp + i);
        const __m128 mixed = _mm_add_ps (_mm_mul_ps (o, _mm_sub_ps (one, v)), _mm_mul_ps (d, v));
        const __m128 dryFinite = _mm_cmple_ps (_mm_andnot_ps (signBit, d), largest); // a NaN compares false
        const __m128 keep = _mm_andnot_ps (dryFinite, _mm_cmpeq_ps (v, zero));
        _mm_storeu_ps (out + i, _mm_or_ps (_mm_and_ps (keep, o), _mm_andnot_ps (keep, mixed)));
    }
#endif
    for (; i < numSamples; ++i)
        if (! (ramp[i] == 0.0f && ! std::isfinite (dry[i])))
            out[i] = out[i] * (1.0f - ramp[i]) + dry[i] * ramp[i];
}

juce::String formatDecibels (float value, const char* unit) { return juce::String (static_cast<double> (value), 1) + unit; }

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

    layout.add (std::make_unique<AudioParameterFloat> (juce::ParameterID { "release", 1 }, "Release", Range (1.0f, 1000.0f, 1.0f, 0.4f),
                                                       100.0f, AudioParameterFloatAttributes().withLabel ("ms")));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));

    return layout;
}
} // namespace Params

VornProcessor::VornProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
    gainParam = apvts.getRawParameterValue ("gain");
    ceilingParam = apvts.getRawParameterValue ("ceiling");
    releaseParam = apvts.getRawParameterValue ("release");
    bypassParam = apvts.getRawParameterValue ("bypass");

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
    const int outputChannels = getTotalNumOutputChannels();
    const auto dspChannels = static_cast<std::size_t> (juce::jmin (outputChannels, 2));

    limiter.prepare (sampleRate, dspChannels);
    meter.prepare (sampleRate, dspChannels);
    setLatencySamples (static_cast<int> (limiter.getLatencySamples()));

    bypassMix.reset (sampleRate, bypassRampSeconds);
    dryBuffer.setSize (outputChannels, samplesPerBlock);
}

void VornProcessor::releaseResources() {}

void VornProcessor::reportLoadedStateToHost() noexcept
{
    // A host that selects a program from a thread other than the framework's message thread (as a
    // DAW restoring a project does, just before it hands back the saved state) has the program's
    // values reported to it by the framework only with the next processed block. Left alone, that
    // late report reaches the host after the state was loaded and the host writes the program's
    // values back over the user's. Reporting every parameter's present value once, here on the
    // audio thread before that block's report leaves, replaces the stale values with the loaded
    // ones. This happens once after each state load, never in steady state.
    if (! loadedStateToReport.exchange (false, std::memory_order_acquire))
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

    for (int ch = ins; ch < outs; ++ch)
        buffer.clear (ch, 0, numSamples);

    limiter.setParameters (ceilingParam->load (std::memory_order_relaxed), releaseParam->load (std::memory_order_relaxed),
                           gainParam->load (std::memory_order_relaxed));

    levels.inputPeak.store (publishablePeak (peakMagnitude (buffer, numSamples)), std::memory_order_relaxed);

    // One reading of the switch serves the crossfade and the gain-reduction display alike.
    const bool bypassed = bypassParam->load (std::memory_order_relaxed) > 0.5f;
    bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);

    // The dry copy is taken before the limiter: bypass crossfades to the untouched, undelayed input.
    // Only the crossfade reads it, so it is skipped while the plug-in is fully engaged.
    const bool crossfading = bypassed || bypassMix.isSmoothing();
    if (crossfading)
        dryBuffer.makeCopyOf (buffer, true);

    // The limiter runs whether bypassed or not, so that un-bypassing finds it settled. Loudness is
    // measured on what leaves the plug-in: limited, and crossfaded while bypassing. Fully engaged,
    // the limiter's output is what leaves, and the meter takes each frame as the limiter makes it.
    const auto limited = static_cast<std::size_t> (juce::jmin (outs, buffer.getNumChannels()));
    if (! crossfading)
    {
        limiter.process (buffer.getArrayOfWritePointers(), limited, static_cast<std::size_t> (numSamples), meter);
    }
    else
    {
        limiter.process (buffer.getArrayOfWritePointers(), limited, static_cast<std::size_t> (numSamples));

        const int mixChannels = juce::jmin (outs, buffer.getNumChannels(), dryBuffer.getNumChannels());
        auto* const* out = buffer.getArrayOfWritePointers();
        const auto* const* dry = dryBuffer.getArrayOfReadPointers();

        // The ramp steps once per sample; its values for a stretch of the block are taken first,
        // then each channel is mixed with them.
        for (int start = 0; start < numSamples; start += rampStretch)
        {
            const int n = juce::jmin (rampStretch, numSamples - start);
            float ramp[rampStretch];
            for (int i = 0; i < n; ++i)
                ramp[i] = bypassMix.getNextValue();
            for (int ch = 0; ch < mixChannels; ++ch)
                crossfade (out[ch] + start, dry[ch] + start, ramp, n);
        }

        meter.process (buffer.getArrayOfReadPointers(), std::min (meter.getNumChannels(), limited), static_cast<std::size_t> (numSamples));
    }

    // The output's peak and the gain reduction are worked out before the loudness is read: they do
    // not wait for the meter's last samples, so the processor can compute them meanwhile.
    // (Finite for the processed signal; a non-finite dry sample can reach the output while
    // bypassed. While bypassed the limiter does not act on what the user hears.)
    const float outputPeak = publishablePeak (peakMagnitude (buffer, numSamples));
    const float gainReduction = bypassed ? 0.0f : -20.0f * std::log10 (std::max (limiter.getGain(), smallestReportedGain));

    // Published in every block, an empty one included.
    momentaryLufs.store (meter.getMomentaryLufs(), std::memory_order_seq_cst);
    shortTermLufs.store (meter.getShortTermLufs(), std::memory_order_seq_cst);
    levels.outputPeak.store (outputPeak, std::memory_order_relaxed);
    levels.gainReductionDb.store (gainReduction, std::memory_order_relaxed);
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
