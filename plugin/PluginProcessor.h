#pragma once

#include "AudioPath.h"
#include "InstructionSet.h"
#include "MeterLevels.h"
#include "Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** VORN's audio processor: the framework's face of the audio path (AudioPath.h). It hands each
    block and the parameters' values to the path, publishes the level and loudness values that the
    editor reads, and holds the parameters, programs and state. */
class VornProcessor final : public juce::AudioProcessor
{
public:
    VornProcessor();
    ~VornProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    /** The instruction set that the audio path is prepared for from the next prepareToPlay on: the widest the processor has, unless the
       baseline is asked for (both give the same output bit for bit; tests and benchmarks run each). */
    void setInstructionSet (InstructionSet instructions) noexcept;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    /** The framework's bypassed processing (the host's own bypass), after the same report of a
        freshly loaded state to the host that processBlock makes. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;

private:
    Params::RawValues parameters; // the only way the audio path reads the parameters

    AudioPath path;

public:
    /** Published once per block by the audio thread; read by the editor without locks. */
    zel::ui::MeterLevels levels;

    /** Published momentary (0.4 s) and short-term (3 s) loudness in LUFS; -100 means no signal. */
    std::atomic<float> momentaryLufs { LoudnessDesign::silenceLufs };
    std::atomic<float> shortTermLufs { LoudnessDesign::silenceLufs };

private:
    int currentProgram = 0;
    InstructionSet instructionSet = widestInstructionSet();

    // Set when a saved state has been loaded; the next block reports the loaded values to the host.
    std::atomic<bool> loadedStateToReport { false };
    void reportLoadedStateToHost() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornProcessor)
};
