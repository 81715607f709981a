/*
 * Sets the framework's colour ids from the process theme once at construction, and draws the
 * rotary knob with the theme read at each paint. The knob is built in layers: a track arc over the
 * full sweep, then the value arc twice (a wide translucent glow under a solid stroke), then a
 * filled, outlined body and a short pointer. Every size derives from the knob's radius and the
 * theme's track ratio, so the knob scales with its rectangle.
 */
#include "ZelLookAndFeel.h"

#include "Theme.h"

namespace zel::ui
{
namespace
{
// Translucency of the accent where it glows: the popup highlight and the knob's value-arc glow.
constexpr juce::uint8 glowAlpha = 0x40;

// The knob sits inside its rectangle with this margin, into which the glow may reach.
constexpr float knobMargin = 6.0f;
} // namespace

ZelLookAndFeel::ZelLookAndFeel()
{
    const auto& theme = processTheme();

    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.background);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.accent);
    setColour (juce::PopupMenu::backgroundColourId, theme.panel);
    // The popup highlight uses the same translucent accent as the knob's glow.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha (glowAlpha));
    setColour (juce::TextButton::buttonColourId, theme.panel);
    setColour (juce::TextButton::buttonOnColourId, theme.accent);
    setColour (juce::TextButton::textColourOffId, theme.textDim);
    setColour (juce::TextButton::textColourOnId, theme.background);
}

void ZelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                                       float rotaryEndAngle, juce::Slider&)
{
    const auto& theme = processTheme();

    const float left = static_cast<float> (x) + knobMargin;
    const float top = static_cast<float> (y) + knobMargin;
    // A 6 px margin on each side leaves room for the glow. Clamping at 0 keeps tiny rectangles
    // from giving negative sizes.
    const float w = juce::jmax (0.0f, static_cast<float> (width) - 2.0f * knobMargin);
    const float h = juce::jmax (0.0f, static_cast<float> (height) - 2.0f * knobMargin);

    // For a 100 x 80 area: w 88, h 68, radius 34, line width 0.16 * 34 = 5.44 and arc radius
    // 31.28. The stroke's outer edge therefore meets the radius.
    const float radius = juce::jmin (w, h) * 0.5f;
    const juce::Point<float> centre (left + w * 0.5f, top + h * 0.5f);

    const float lineW = radius * theme.knobTrackRatio;
    const float arcRadius = radius - lineW * 0.5f;
    const juce::PathStrokeType stroke (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path trackArc;
    trackArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (theme.track);
    g.strokePath (trackArc, stroke);

    // The pointer angle is interpolated linearly between the start and end angles by sliderPos,
    // from 0 to 1.
    const float toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    juce::Path valueArc;
    valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
    g.setColour (theme.accent.withAlpha (glowAlpha));
    // The glow, twice the line width, is stroked first so that the solid arc lies on top. It
    // reaches half a line width past each edge: 2.72 px in the example, inside the 6 px margin.
    g.strokePath (valueArc, juce::PathStrokeType (2.0f * lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (theme.accent);
    g.strokePath (valueArc, stroke);

    // The body is inset 1.7 line widths from the radius, leaving a gap inside the arc: 34 - 9.25 =
    // 24.75 in the example.
    const float knobR = radius - lineW * 1.7f;
    const juce::Rectangle<float> body (centre.x - knobR, centre.y - knobR, 2.0f * knobR, 2.0f * knobR);
    g.setColour (theme.raised.brighter (0.1f));
    g.fillEllipse (body);
    g.setColour (theme.outline);
    g.drawEllipse (body, 1.0f);

    const float pointerLength = knobR * 0.88f;
    const float pointerWidth = lineW * 0.64f;
    juce::Path pointer;
    // The pointer is built pointing straight up from the origin, spanning the outer 55% of the
    // body radius. It is then rotated by toAngle and moved to the centre, using the same
    // clockwise-from-twelve-o'clock convention as the arcs.
    pointer.addRoundedRectangle (-pointerWidth / 2.0f, -pointerLength, pointerWidth, pointerLength * 0.55f, pointerWidth / 2.0f,
                                 pointerWidth / 2.0f, true, true, true, true);
    pointer.applyTransform (juce::AffineTransform::rotation (toAngle).translated (centre.x, centre.y));
    g.setColour (theme.accentBright);
    g.fillPath (pointer);
}
} // namespace zel::ui
