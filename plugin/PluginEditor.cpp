/*
 * Builds the plugin window: knobs bound to the parameter state, a preset box that selects the
 * processor's programs, a bypass button attached to the bypass parameter, and three meters reading
 * processor.levels. A timer repaints the whole window about fifteen times a second, and each paint
 * reads the processor's published loudness atomics, so the readouts change only by polling.
 * resized lays out from the outer edges inward and stores readoutArea, which paint then fills. The
 * readout geometry and text helpers are static, so they can be computed without a window.
 */
#include "PluginEditor.h"

#include "Params.h"
#include "Presets.h"
#include "Theme.h"

namespace
{
// 66 ms gives roughly 15 repaints per second.
constexpr int refreshMilliseconds = 66;

// Readouts at or below this loudness, 1 LU above the reading for no signal, show "-inf".
constexpr float silentLufs = LoudnessDesign::silenceLufs + 1.0f;

// The header's soft glow: a radial fade from translucent teal to nothing.
constexpr juce::uint8 glowCentreAlpha = 0x1f;
constexpr float glowCentreY = 150.0f;
// The gradient's radius is 360 - 150 = 210 pixels below its centre.
constexpr float glowEdgeY = 360.0f;

constexpr float readoutValueHeight = 22.0f;
// With a 64-pixel panel shrunk by 10 on each side, a readout is 44 high: 16 for the caption and 28
// for the value.
constexpr int readoutCaptionHeight = 16;

/** The rectangle moved in by (dx, dy) on each side, its extents floored at 0. */
juce::Rectangle<int> shrunk (juce::Rectangle<int> r, int dx, int dy)
{
    // Example: a 100 x 40 rectangle shrunk by (30, 25) becomes 40 wide and 0 high, since 40 - 50
    // is floored at 0.
    return { r.getX() + dx, r.getY() + dy, juce::jmax (0, r.getWidth() - 2 * dx), juce::jmax (0, r.getHeight() - 2 * dy) };
}
} // namespace

VornEditor::VornEditor (VornProcessor& processor) :
    juce::AudioProcessorEditor (processor), processorRef (processor), inputMeter (processor.levels, zel::ui::MeterKind::inputLevel, "IN"),
    reductionMeter (processor.levels, zel::ui::MeterKind::gainReduction, "GR"),
    outputMeter (processor.levels, zel::ui::MeterKind::outputLevel, "OUT")
{
    setLookAndFeel (&lookAndFeel);

    auto& state = processorRef.apvts;
    gainKnob = std::make_unique<zel::ui::LabeledKnob> (state, Params::gainId, "GAIN");
    ceilingKnob = std::make_unique<zel::ui::LabeledKnob> (state, Params::ceilingId, "CEILING");
    releaseKnob = std::make_unique<zel::ui::LabeledKnob> (state, Params::releaseId, "RELEASE");

    addAndMakeVisible (*gainKnob);
    addAndMakeVisible (*ceilingKnob);
    addAndMakeVisible (*releaseKnob);
    addAndMakeVisible (presetBox);

    // The box shows the program that is current now; filling and selecting it must not load anything.
    presetBox.clear (juce::dontSendNotification);
    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, static_cast<int> (i) + 1);
    presetBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);

    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        // An ID of 0 means nothing is selected, so it loads no program.
        if (id > 0)
            processorRef.setCurrentProgram (id - 1);
    };

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    // Declared after bypassButton, the attachment is destroyed first and never outlives the button
    // it drives.
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, Params::bypassId, bypassButton);

    addAndMakeVisible (inputMeter);
    addAndMakeVisible (reductionMeter);
    addAndMakeVisible (outputMeter);

    startTimer (refreshMilliseconds);
    // setSize triggers resized, so readoutArea is laid out before the first paint.
    setSize (windowWidth, windowHeight);
}

VornEditor::~VornEditor()
{
    // Stopped first so no repaint runs while members are being torn down.
    stopTimer();
    // The look-and-feel is destroyed with the members; nothing may refer to it by then.
    setLookAndFeel (nullptr);
}

void VornEditor::timerCallback() { repaint(); }

void VornEditor::resized()
{
    // At 720 x 440 the work area is (18, 18, 684, 404); the header takes y 18 to 74 and the body
    // starts at y 80, 342 high.
    auto area = shrunk (getLocalBounds(), 18, 18);
    auto header = area.removeFromTop (56);
    area.removeFromTop (6);

    header.removeFromLeft (230); // the title, painted at fixed coordinates
    // Bypass gets header x 610 to 702, shrunk to (614, 30, 84, 32); presets then take x 460 to
    // 610.
    bypassButton.setBounds (shrunk (header.removeFromRight (92), 4, 12));
    presetBox.setBounds (shrunk (header.removeFromRight (150), 4, 14));

    auto column = shrunk (area.removeFromRight (110), 6, 10);
    // The column shrinks to 98 wide, so third is 32: the first two meters are 24 wide and the
    // output meter gets the remaining 26.
    const int third = column.getWidth() / 3;
    inputMeter.setBounds (shrunk (column.removeFromLeft (third), 4, 0));
    reductionMeter.setBounds (shrunk (column.removeFromLeft (third), 4, 0));
    outputMeter.setBounds (shrunk (column, 4, 0));

    area.removeFromRight (8);
    // The remaining body is 566 wide; the panel takes its bottom 64 pixels and a 10-pixel gap sits
    // above it.
    readoutArea = area.removeFromBottom (64);
    area.removeFromBottom (10);

    // The big knob takes the upper part of the main column, leaving 120 pixels for the two below.
    const auto strip = area.removeFromTop (juce::jmin (310, area.getHeight()) - 120);
    constexpr int gainKnobWidth = 180;
    // With a 268-pixel area the strip is min(310, 268) - 120 = 148 high, and the knob sits at x 18
    // + (566 - 180) / 2 = 211.
    gainKnob->setBounds (strip.getX() + (strip.getWidth() - gainKnobWidth) / 2, strip.getY(), gainKnobWidth, strip.getHeight());

    const int half = area.getWidth() / 2;
    // Both lower knobs get a 283-pixel half, shrunk to 263 x 100.
    ceilingKnob->setBounds (shrunk (area.removeFromLeft (half), 10, 10));
    releaseKnob->setBounds (shrunk (area.removeFromLeft (half), 10, 10));
}

std::pair<juce::Rectangle<int>, juce::Rectangle<int>> VornEditor::readoutHalves (juce::Rectangle<int> panel)
{
    auto inner = shrunk (panel, 10, 10);
    // The left half takes the floor of half the width and the right half takes the rest: 546
    // splits into 273 and 273.
    const auto left = inner.removeFromLeft (inner.getWidth() / 2);
    return { left, inner };
}

VornEditor::ReadoutStrips VornEditor::readoutStrips (juce::Rectangle<int> readout)
{
    const auto caption = readout.removeFromTop (juce::jmin (readoutCaptionHeight, readout.getHeight()));
    return { caption, readout };
}

juce::String VornEditor::readoutText (float lufs)
{
    // Example: -100 and -99.0 show "-inf", while -98.9 shows "-98.9".
    if (lufs <= silentLufs)
        return "-inf";

    return juce::String (lufs, 1);
}

void VornEditor::paint (juce::Graphics& g)
{
    const auto& theme = zel::ui::processTheme();
    const float width = static_cast<float> (getWidth());

    g.fillAll (theme.background);

    // The radial glow is drawn over the plain background across the whole window.
    g.setGradientFill (juce::ColourGradient (theme.teal.withAlpha (glowCentreAlpha), width / 2.0f, glowCentreY,
                                             theme.background.withAlpha (static_cast<juce::uint8> (0)), width / 2.0f, glowEdgeY, true));
    g.fillRect (0, 0, getWidth(), getHeight());

    g.setColour (theme.accent);
    g.setFont (zel::ui::monoFont (theme.fontXS + 1.0f));
    g.drawText ("ZEL", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (theme.text);
    g.setFont (zel::ui::sansFont (theme.fontXL, true));
    g.drawText ("VORN", juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);

    g.setColour (theme.textFaint);
    g.setFont (zel::ui::sansFont (theme.fontXS + 1.0f, false));
    g.drawText ("True-peak limiter - LUFS", juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);

    g.setColour (theme.panel);
    // Uses the panel from the last resized call.
    g.fillRoundedRectangle (readoutArea.toFloat(), theme.cornerRadius);

    // The lambda calls only static helpers, so it captures the theme and not this.
    const auto drawReadout =
        [&theme] (juce::Graphics& gc, juce::Rectangle<int> area, const juce::String& caption, float value, juce::Colour colour)
    {
        const auto strips = readoutStrips (area);

        gc.setColour (theme.textFaint);
        gc.setFont (zel::ui::monoFont (theme.fontXS));
        gc.drawText (caption, strips.caption.toFloat(), juce::Justification::centred, true);

        gc.setColour (colour);
        gc.setFont (zel::ui::monoFont (readoutValueHeight));
        gc.drawText (readoutText (value), strips.value.toFloat(), juce::Justification::centred, true);
    };

    const auto [left, right] = readoutHalves (readoutArea);
    // Each repaint shows the values the audio thread published most recently.
    drawReadout (g, left, "MOMENTARY LUFS", processorRef.momentaryLufs.load(), theme.tealBright);
    drawReadout (g, right, "SHORT-TERM LUFS", processorRef.shortTermLufs.load(), theme.teal);
}
