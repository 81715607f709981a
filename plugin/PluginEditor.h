#pragma once

#include "LabeledKnob.h"
#include "MeterComponent.h"
#include "PluginProcessor.h"
#include "ZelLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** VORN's window: a fixed 720 x 440 panel with the gain, ceiling and release knobs, the preset
    selector, the bypass toggle, the three meters and the two loudness readouts. It only polls
    what the processor publishes; the audio thread never calls into it. */
class VornEditor final : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit VornEditor (VornProcessor& processor);
    ~VornEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The loudness panel, as the last layout placed it. */
    juce::Rectangle<int> getReadoutArea() const noexcept { return readoutArea; }

    /** A readout's caption strip (top) and value strip (the rest), within the given half. */
    struct ReadoutStrips
    {
        juce::Rectangle<int> caption, value;
    };

    /** The momentary (left) and short-term (right) readout areas of a loudness panel. */
    static std::pair<juce::Rectangle<int>, juce::Rectangle<int>> readoutHalves (juce::Rectangle<int> panel);
    static ReadoutStrips readoutStrips (juce::Rectangle<int> readout);

    /** The text a readout shows for a published loudness: "-inf" at or below -99 LUFS,
        otherwise the value with one decimal. */
    static juce::String readoutText (float lufs);

    static constexpr int windowWidth = 720;
    static constexpr int windowHeight = 440;

private:
    void timerCallback() override;

    VornProcessor& processorRef;
    zel::ui::ZelLookAndFeel lookAndFeel;
    std::unique_ptr<zel::ui::LabeledKnob> gainKnob;
    std::unique_ptr<zel::ui::LabeledKnob> ceilingKnob;
    std::unique_ptr<zel::ui::LabeledKnob> releaseKnob;
    juce::ComboBox presetBox { juce::String() };
    juce::TextButton bypassButton { "BYPASS" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    zel::ui::MeterComponent inputMeter;
    zel::ui::MeterComponent reductionMeter;
    zel::ui::MeterComponent outputMeter;
    juce::Rectangle<int> readoutArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornEditor)
};
