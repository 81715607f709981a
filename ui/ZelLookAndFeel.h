#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::ui
{
/** The kit's look-and-feel: the framework's fourth-generation look, its colours set from the theme
    at construction, with the kit's own rotary knob, which reads the theme as it draws. */
class ZelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZelLookAndFeel();
    ~ZelLookAndFeel() override = default;

    /** Track arc, glowing value arc, raised body and a short pointer towards the value. Reads
        nothing from the slider: enabled, hovered and dragged knobs look alike. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider& slider) override;
};
} // namespace zel::ui
