/*
 * Tests the meter kit, the labelled knob and the theme from the UI library, with the processor
 * supplying the parameter tree that knobs attach to. Meter tests first check the two pure
 * functions, targetFor for the scale of each kind and nextDisplayLevel for the ballistics. They
 * then drive a real MeterComponent by writing its MeterLevels atomics and pumping messages until
 * the displayed level reaches the computed target, so the colour can be read from a snapshot.
 * Layout and theme tests construct components directly and compare bounds, fonts and colours.
 */
#include "EditorTestSupport.h"

#include "Theme.h"
#include "ZelLookAndFeel.h"

using namespace vorn::test;
using zel::ui::MeterComponent;
using zel::ui::MeterKind;

namespace
{
TEST (MeterBallistics, TargetsFollowTheScaleOfEachKind)
{
    // Level kinds map linearly in decibels over 60 dB, so 0.5 gives 1 - 6.02/60 = 0.89966. Gain
    // reduction fills linearly to 18 dB, and both are clamped to 0 to 1.
    const struct
    {
        MeterKind kind;
        float value, target;
    } table[] = {
        { MeterKind::inputLevel, 1.0f, 1.0f },            // 0 dBFS: full
        { MeterKind::inputLevel, 2.0f, 1.0f },            // over full scale: clamped
        { MeterKind::inputLevel, 0.5f, 0.89966f },        // -6.02 dBFS
        { MeterKind::outputLevel, 0.6f, 0.92605f },       // -4.44 dBFS
        { MeterKind::outputLevel, 0.001f, 0.0f },         // -60 dBFS: empty
        { MeterKind::inputLevel, 0.0005f, 0.0f },         // -66 dBFS: empty
        { MeterKind::inputLevel, 0.0f, 0.0f },            // silence
        { MeterKind::inputLevel, -0.5f, 0.0f },           // nonsense: empty
        { MeterKind::gainReduction, 9.0f, 0.5f },         // 18 dB fill the bar
        { MeterKind::gainReduction, 18.0f, 1.0f },        // full
        { MeterKind::gainReduction, 120.0f, 1.0f },       // clamped
        { MeterKind::gainReduction, -1.0f, 0.0f },        // clamped
        { MeterKind::gainReduction, 0.5f, 0.5f / 18.0f }, // a linear scale in decibels of reduction
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (static_cast<int> (row.kind)) + ": " + juce::String (row.value));
        EXPECT_NEAR (MeterComponent::targetFor (row.kind, row.value), row.target, 1.0e-5f);
    }
}

// A fall moves a fifth of the way from the displayed level to the target; for example, 0.5 towards
// 0.25 gives 0.5 - 0.2 * 0.25 = 0.45, then 0.41.
TEST (MeterBallistics, RisesAtOnceAndFallsByAFifthPerTick)
{
    // From full scale to nothing: 1, 0.8, 0.64, 0.512 ...; then a rise jumps straight up.
    const struct
    {
        float target, displayed;
    } ticks[] = {
        { 1.0f, 1.0f }, { 0.0f, 0.8f },   { 0.0f, 0.64f },  { 0.0f, 0.512f }, { 0.0f, 0.4096f },
        { 0.5f, 0.5f }, { 0.25f, 0.45f }, { 0.25f, 0.41f }, { 0.9f, 0.9f },
    };
    float level = 0.0f;
    int tick = 0;
    for (const auto& row : ticks)
    {
        SCOPED_TRACE (tick++);
        level = MeterComponent::nextDisplayLevel (level, row.target);
        EXPECT_NEAR (level, row.displayed, 1.0e-6f);
    }
}

/** The writable value of the record that a meter of the given kind shows. */
std::atomic<float>& valueShownBy (zel::ui::MeterLevels& levels, MeterKind kind)
{
    // gainReduction breaks out of the switch to the shared return, so every kind yields a
    // reference and no path falls off the function.
    switch (kind)
    {
    case MeterKind::inputLevel: return levels.inputPeak;
    case MeterKind::outputLevel: return levels.outputPeak;
    case MeterKind::gainReduction: break;
    }
    return levels.gainReductionDb;
}

// Red starts at a displayed level of about 0.92, so 0.5 (0.8997) keeps the kind's own colour while
// 0.6 (0.926) turns red. Gain reduction never turns red, even when full.
TEST (MeterColours, TurnRedAboveTheThresholdExceptForGainReduction)
{
    const auto& theme = zel::ui::obsidianTheme();
    const struct
    {
        MeterKind kind;
        float value;
        juce::Colour colour;
    } table[] = {
        { MeterKind::inputLevel, 0.5f, theme.teal },    // 0.8997: below 0.92
        { MeterKind::inputLevel, 0.6f, theme.red },     // 0.926
        { MeterKind::outputLevel, 0.5f, theme.accent }, //
        { MeterKind::outputLevel, 1.0f, theme.red },    //
        { MeterKind::gainReduction, 9.0f, theme.accentDeep },
        { MeterKind::gainReduction, 18.0f, theme.accentDeep }, // full, and still not red
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (static_cast<int> (row.kind)) + ": " + juce::String (row.value));
        zel::ui::MeterLevels levels;
        MeterComponent meter (levels, row.kind, "M");
        meter.setBounds (0, 0, 24, 200);
        valueShownBy (levels, row.kind) = row.value;
        const float target = MeterComponent::targetFor (row.kind, row.value);
        // Rises are immediate, so the displayed level lands exactly on the target and exact float
        // equality can end the wait.
        ASSERT_TRUE (pumpUntil ([&] { return meter.getDisplayLevel() == target; }));

        const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (coloursMatch (image.getPixelAt (12, 200 - 15 - 6), row.colour));
    }
}

// After full scale, the first falling tick gives 0.8, which is already below the red threshold, so
// the bar must show the accent colour at once.
TEST (MeterColours, LeaveRedAtTheFirstFallingTick)
{
    const auto& theme = zel::ui::obsidianTheme();
    zel::ui::MeterLevels levels;
    MeterComponent meter (levels, MeterKind::outputLevel, "OUT");
    meter.setBounds (0, 0, 24, 200);

    levels.outputPeak = 1.0f;
    ASSERT_TRUE (pumpUntil ([&] { return meter.getDisplayLevel() == 1.0f; }));
    levels.outputPeak = 0.0f;
    ASSERT_TRUE (pumpUntil ([&] { return meter.getDisplayLevel() < 1.0f; }));
    EXPECT_LE (meter.getDisplayLevel(), 0.8f);
    const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (12, 150), theme.accent));
}

// The caption takes 16 pixels, or the whole height when there is less; the slider gets whatever
// remains, which is 0 at a height of 10.
TEST (LabeledKnobLayout, CaptionOverSliderAtAnyHeight)
{
    VornProcessor processor;
    const struct
    {
        int height, caption, slider;
    } table[] = { { 100, 16, 84 }, { 10, 10, 0 }, { 148, 16, 132 } };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.height);
        zel::ui::LabeledKnob knob (processor.apvts, Params::releaseId, "RELEASE");
        knob.setBounds (0, 0, 120, row.height);
        EXPECT_EQ (knob.label.getBounds(), juce::Rectangle<int> (0, 0, 120, row.caption));
        EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, row.caption, 120, row.slider));
    }
}

// The parent's look and feel sets hot pink label text, and the caption must ignore it and keep the
// theme's dim text and bold monospaced font.
TEST (LabeledKnobLayout, CaptionKeepsTheKitStyleUnderAnotherLookAndFeel)
{
    VornProcessor processor;
    juce::Component parent;
    zel::ui::LabeledKnob knob (processor.apvts, Params::gainId, "GAIN");
    parent.addAndMakeVisible (knob);

    juce::LookAndFeel_V2 other;
    other.setColour (juce::Label::textColourId, juce::Colours::hotpink);
    parent.setLookAndFeel (&other);

    const auto& theme = zel::ui::processTheme();
    EXPECT_EQ (knob.label.findColour (juce::Label::textColourId), theme.textDim);
    EXPECT_EQ (knob.label.getFont().getHeight(), theme.fontM);
    EXPECT_TRUE (knob.label.getFont().isBold());
    EXPECT_EQ (knob.label.getFont().getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    // `other` is declared after the parent and so is destroyed first; clearing the parent's look
    // and feel keeps it from pointing at a dead object.
    parent.setLookAndFeel (nullptr);
}

TEST (Theme, IsOneProcessWideRecordStartingAsObsidian)
{
    // processTheme must hand back the same record on every call, so edits to it reach every
    // component.
    const auto& theme = zel::ui::processTheme();
    EXPECT_EQ (&theme, &zel::ui::processTheme());
    EXPECT_EQ (theme.background, juce::Colour (0xff0c0c0eu));
    EXPECT_EQ (theme.accentDeep, juce::Colour (0xffc9922fu));
    EXPECT_EQ (theme.fontXS, 10.0f);

    zel::ui::ZelLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x40e8b24cu));
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::textColourOnId), theme.background);
}
} // namespace
