#pragma once

#include "Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel::ui
{
/** A caption over a rotary knob with an editable value box, bound to one parameter. The knob is
    drawn by the installed look-and-feel; range, value text, double-click default and host
    gestures all come from the framework's slider attachment. */
class LabeledKnob : public juce::Component
{
public:
    LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& captionText)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
        addAndMakeVisible (slider);

        label.setText (captionText, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        applyCaptionStyle();
        addAndMakeVisible (label);

        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
    }

    ~LabeledKnob() override = default;

    /** The caption keeps the kit's font and colour whatever look-and-feel is installed above it. */
    void lookAndFeelChanged() override { applyCaptionStyle(); }

    void resized() override
    {
        const int captionHeight = juce::jmin (16, getHeight());
        label.setBounds (0, 0, getWidth(), captionHeight);
        slider.setBounds (0, captionHeight, getWidth(), getHeight() - captionHeight);
    }

    juce::Slider slider;
    juce::Label label;

private:
    static constexpr int valueBoxWidth = 72;
    static constexpr int valueBoxHeight = 16;

    void applyCaptionStyle()
    {
        label.setFont (monoFont (processTheme().fontM));
        label.setColour (juce::Label::textColourId, processTheme().textDim);
    }

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
} // namespace zel::ui
