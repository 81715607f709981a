#include "EditorTestSupport.h"

#include "Presets.h"
#include "Theme.h"

#include <cmath>
#include <map>

using namespace vorn::test;

namespace
{
/** A processor with its editor open, as the framework's wrapper opens it. */
struct OpenEditor : ::testing::Test
{
    void SetUp() override
    {
        editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        children = childrenOf (*editor);
        ASSERT_NE (children.outputMeter, nullptr) << "the editor's children are not the expected eight";
    }

    void TearDown() override { editor.reset(); }

    VornProcessor processor;
    EditorWindow editor;
    EditorChildren children;
};

using Rect = juce::Rectangle<int>;

TEST_F (OpenEditor, LaysOutEveryControlAtTheFixedSize)
{
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 440);
    EXPECT_FALSE (editor->isResizable());

    const struct
    {
        const char* name;
        juce::Component* component;
        Rect bounds;
    } table[] = {
        { "bypassButton", children.bypassButton, { 614, 30, 84, 32 } }, { "presetBox", children.presetBox, { 464, 32, 142, 28 } },
        { "inputMeter", children.inputMeter, { 602, 90, 24, 322 } },    { "reductionMeter", children.reductionMeter, { 634, 90, 24, 322 } },
        { "outputMeter", children.outputMeter, { 666, 90, 26, 322 } },  { "gainKnob", children.gainKnob, { 211, 80, 180, 148 } },
        { "ceilingKnob", children.ceilingKnob, { 28, 238, 263, 100 } }, { "releaseKnob", children.releaseKnob, { 311, 238, 263, 100 } },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.component->getBounds(), row.bounds);
        EXPECT_TRUE (row.component->isVisible());
    }
    EXPECT_EQ (editor->getReadoutArea(), Rect (18, 358, 566, 64));
}

TEST_F (OpenEditor, CaptionsKnobsAndMetersAndBindsTheirParameters)
{
    EXPECT_EQ (children.gainKnob->label.getText(), "GAIN");
    EXPECT_EQ (children.ceilingKnob->label.getText(), "CEILING");
    EXPECT_EQ (children.releaseKnob->label.getText(), "RELEASE");
    EXPECT_EQ (children.bypassButton->getButtonText(), "BYPASS");
    EXPECT_TRUE (children.bypassButton->getClickingTogglesState());

    // The attachments give each slider its parameter's range.
    EXPECT_EQ (children.gainKnob->slider.getMaximum(), 24.0);
    EXPECT_EQ (children.ceilingKnob->slider.getMinimum(), -12.0);
    EXPECT_EQ (children.releaseKnob->slider.getMaximum(), 1000.0);
}

TEST (EditorReadouts, SplitThePanelIntoCaptionAndValueStrips)
{
    const auto [left, right] = VornEditor::readoutHalves (Rect (18, 358, 566, 64));
    const struct
    {
        const char* name;
        Rect half, caption, value;
    } table[] = {
        { "MOMENTARY LUFS", left, { 28, 368, 273, 16 }, { 28, 384, 273, 28 } },
        { "SHORT-TERM LUFS", right, { 301, 368, 273, 16 }, { 301, 384, 273, 28 } },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        const auto strips = VornEditor::readoutStrips (row.half);
        EXPECT_EQ (strips.caption, row.caption);
        EXPECT_EQ (strips.value, row.value);
    }

    // A readout lower than its caption strip keeps only the caption.
    const auto flat = VornEditor::readoutStrips (Rect (0, 0, 100, 10));
    EXPECT_EQ (flat.caption, Rect (0, 0, 100, 10));
    EXPECT_EQ (flat.value.getHeight(), 0);
}

TEST (EditorReadouts, ShowMinusInfinityForSilenceAndOneDecimalOtherwise)
{
    const struct
    {
        float lufs;
        const char* text;
    } table[] = {
        { -100.0f, "-inf" },
        { -99.0f, "-inf" },
        { -1000.0f, "-inf" },
        { -98.9f, "-98.9" },
        { -14.0f, "-14.0" },
        { -9.96f, "-10.0" },
        { -0.04f, "-0.0" },
        { 3.26f, "3.3" },
        // A value exactly halfway between two tenths goes to the even one, as the framework's
        // conversion does.
        { -14.25f, "-14.2" },
        { -14.75f, "-14.8" },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.lufs);
        EXPECT_EQ (VornEditor::readoutText (row.lufs), row.text);
    }
}

TEST_F (OpenEditor, OpeningChangesNoParameterAndNoProgram)
{
    editor.reset();
    processor.setCurrentProgram (2);
    setParameter (processor, Params::gainId, 7.5f);
    setParameter (processor, Params::bypassId, 1.0f);

    const char* ids[] = { Params::gainId, Params::ceilingId, Params::releaseId, Params::bypassId };
    std::vector<float> before;
    for (auto* id : ids)
        before.push_back (parameterValue (processor, id));

    editor = openEditor (processor);
    children = childrenOf (*editor);
    ASSERT_NE (children.presetBox, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200); // let pending notifications and timers run

    EXPECT_EQ (processor.getCurrentProgram(), 2);
    for (size_t i = 0; i < before.size(); ++i)
    {
        SCOPED_TRACE (ids[i]);
        EXPECT_EQ (parameterValue (processor, ids[i]), before[i]);
    }
    EXPECT_EQ (children.presetBox->getSelectedId(), 3);
    EXPECT_TRUE (children.bypassButton->getToggleState());
    EXPECT_EQ (children.gainKnob->slider.getValue(), 7.5);
}

TEST_F (OpenEditor, ListsTheFactoryPresetsAndLoadsThePickedOne)
{
    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (children.presetBox->getNumItems(), static_cast<int> (presets.size()));
    for (int i = 0; i < children.presetBox->getNumItems(); ++i)
    {
        EXPECT_EQ (children.presetBox->getItemText (i), presets[static_cast<size_t> (i)].name);
        EXPECT_EQ (children.presetBox->getItemId (i), i + 1);
    }
    EXPECT_EQ (children.presetBox->getSelectedId(), 1);

    children.presetBox->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    for (const auto& [id, value] : presets[2].values)
    {
        SCOPED_TRACE (id);
        EXPECT_NEAR (parameterValue (processor, id.toRawUTF8()), value, 1.0e-4f);
    }
    // The knobs follow the loaded values.
    EXPECT_NEAR (children.gainKnob->slider.getValue(), parameterValue (processor, Params::gainId), 1.0e-4);

    // Picking the item already shown loads nothing: a hand-made change survives.
    setParameter (processor, Params::gainId, 3.0f);
    children.presetBox->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameterValue (processor, Params::gainId), 3.0f);

    // A program the host selects while the window is open reaches the box with the window's next
    // refresh; showing it loads nothing over a value set by hand since.
    processor.setCurrentProgram (4);
    setParameter (processor, Params::gainId, 5.0f);
    static_cast<juce::Timer&> (*editor).timerCallback();
    EXPECT_EQ (children.presetBox->getSelectedId(), 5);
    EXPECT_FLOAT_EQ (parameterValue (processor, Params::gainId), 5.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
}

// The framework's plug-in wrapper listens to the processor and passes each parameter report on to
// the host as an edit: picking a preset in the window reports the program's three values, so that
// the host's controls show them, and the program itself, so that the host's program parameter
// names it.
TEST_F (OpenEditor, PickingAPresetReportsItsValuesToTheHost)
{
    struct HostSide final : juce::AudioProcessorListener
    {
        std::map<int, float> reported;
        int programChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { reported[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            programChanges += details.programChanged ? 1 : 0;
        }
    } host;

    processor.addListener (&host);
    children.presetBox->setSelectedId (5, juce::sendNotificationSync); // "Brickwall": 12 dB, -0.1 dBTP, 40 ms
    processor.removeListener (&host);

    EXPECT_EQ (host.reported.size(), 3u) << "the three values of the preset, and nothing else";
    EXPECT_FLOAT_EQ (host.reported[0], 12.0f / 24.0f);
    EXPECT_NEAR (host.reported[1], (-0.1f + 12.0f) / 12.0f, 1.0e-6f);
    EXPECT_NEAR (host.reported[2], std::pow (39.0f / 999.0f, 0.4f), 1.0e-6f);
    EXPECT_EQ (host.programChanges, 1) << "the host is told that the program changed, so that its program parameter follows";
}

TEST_F (OpenEditor, BypassToggleAndParameterFollowEachOther)
{
    auto& button = *children.bypassButton;
    ASSERT_FALSE (button.getToggleState());

    // A click toggles the button and reports the change as the parameter.
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (parameterValue (processor, Params::bypassId), 1.0f);
    button.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (parameterValue (processor, Params::bypassId), 0.0f);

    // Automation moves the button.
    setParameter (processor, Params::bypassId, 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return button.getToggleState(); }));
    setParameter (processor, Params::bypassId, 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return ! button.getToggleState(); }));
}

TEST_F (OpenEditor, DoubleClickReturnsAKnobToItsDefault)
{
    const struct
    {
        zel::ui::LabeledKnob* knob;
        const char* id;
        float moved, defaultValue;
    } table[] = {
        { children.gainKnob, Params::gainId, 9.0f, 0.0f },
        { children.ceilingKnob, Params::ceilingId, -6.0f, -1.0f },
        { children.releaseKnob, Params::releaseId, 400.0f, 100.0f },
    };
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.id);
        setParameter (processor, row.id, row.moved);
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (row.knob->slider.getValue() - row.moved) < 1.0e-3; }));

        auto& slider = row.knob->slider;
        const juce::Point<float> centre = slider.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent doubleClick (source, centre, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                            centre, now, 2, false);
        slider.mouseDoubleClick (doubleClick);
        EXPECT_NEAR (parameterValue (processor, row.id), row.defaultValue, 1.0e-4f);
    }
}

TEST_F (OpenEditor, TypingIntoAValueBoxSetsTheParameter)
{
    const struct
    {
        zel::ui::LabeledKnob* knob;
        const char* id;
        const char* typed;
        float expected;
    } table[] = {
        { children.gainKnob, Params::gainId, "6.5", 6.5f },
        { children.ceilingKnob, Params::ceilingId, "-3.2 dBTP", -3.2f },
        { children.releaseKnob, Params::releaseId, "250", 250.0f },
        { children.releaseKnob, Params::releaseId, "5000", 1000.0f }, // clamped to the range
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (std::string (row.id) + " <- " + row.typed);
        juce::Label* valueBox = nullptr;
        for (auto* child : row.knob->slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                valueBox = label;
        ASSERT_NE (valueBox, nullptr);
        EXPECT_TRUE (valueBox->isEditable());

        // What the box does when the user confirms typed text (its in-place text editor needs
        // keyboard focus, which a window that is not on screen cannot take).
        valueBox->setText (row.typed, juce::sendNotificationSync);

        EXPECT_NEAR (parameterValue (processor, row.id), row.expected, 1.0e-3f);
    }
}

TEST_F (OpenEditor, RepaintsOnItsOwnTimerAndItsMetersPoll)
{
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 66);

    processor.levels.inputPeak = 1.0f;
    EXPECT_TRUE (pumpUntil ([&] { return children.inputMeter->getDisplayLevel() == 1.0f; }));
    EXPECT_EQ (children.outputMeter->getDisplayLevel(), 0.0f);
}

// ---- Pictures -------------------------------------------------------------------------------------

/** The editor drawn headless into an image, with known published values. */
struct EditorPicture : OpenEditor
{
    void SetUp() override
    {
        OpenEditor::SetUp();
        processor.levels.inputPeak = 1.0f;       // full scale: a full red bar
        processor.levels.gainReductionDb = 9.0f; // half the 18 dB scale
        processor.levels.outputPeak = 0.0f;      // an empty trough
        processor.momentaryLufs = -14.0f;
        processor.shortTermLufs = -100.0f;
    }

    juce::Image render (const char* fileName)
    {
        // The meters take their values on their own timer: one tick is enough to rise.
        EXPECT_TRUE (pumpUntil (
            [&] { return children.inputMeter->getDisplayLevel() == 1.0f && children.reductionMeter->getDisplayLevel() == 0.5f; }));
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto file = pictureFolder().getChildFile (fileName);
        EXPECT_TRUE (savePng (image, file)) << file.getFullPathName();
        std::cout << "[ picture  ] " << file.getFullPathName() << std::endl;
        return image;
    }
};

TEST_F (EditorPicture, PaintsBackgroundGlowPanelAndMeters)
{
    setParameter (processor, Params::gainId, 12.0f); // the middle of the range: the pointer stands straight up
    const auto image = render ("editor-headless.png");
    ASSERT_EQ (image.getWidth(), 720);
    ASSERT_EQ (image.getHeight(), 440);

    const auto& theme = zel::ui::obsidianTheme();
    const auto glowCentre = theme.background.overlaidWith (theme.teal.withAlpha (static_cast<juce::uint8> (0x1f)));

    // The gain knob's centre: its slider takes the knob's area below the 16-pixel caption, less
    // the 16-pixel value box, and the knob sits 6 pixels inside that: (217, 102, 168, 104).
    const int knobX = 217 + 84, knobY = 102 + 52;

    const struct
    {
        const char* what;
        int x, y;
        juce::Colour expected;
        int tolerance;
    } table[] = {
        { "background outside the glow (bottom left corner)", 5, 435, theme.background, 0 },
        { "background outside the glow (top right corner)", 715, 4, theme.background, 0 },
        { "glow centre: teal at alpha 0x1f over the background", 360, 150, glowCentre, 2 },
        { "loudness panel below the momentary value", 40, 416, theme.panel, 0 },
        { "loudness panel between the two readouts", 301, 376, theme.panel, 0 },
        { "empty output trough", 679, 240, theme.track, 0 },
        { "full input bar, red at full scale (top)", 614, 94, theme.red, 0 },
        { "full input bar, red at full scale (bottom)", 614, 390, theme.red, 0 },
        { "gain-reduction bar, lower half", 646, 90 + 300, theme.accentDeep, 0 },
        { "gain-reduction bar, just below its middle", 646, 90 + 157, theme.accentDeep, 0 },
        { "gain-reduction trough, just above the bar", 646, 90 + 150, theme.track, 0 },
        { "gain-reduction trough, upper half", 646, 90 + 20, theme.track, 0 },
        { "gain knob pointer, up at 12 dB", knobX, knobY - 24, theme.accentBright, 0 },
        { "gain knob body opposite the pointer", knobX, knobY + 24, theme.raised.brighter (0.1f), 0 },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.what) + " at " + juce::String (row.x) + ", " + juce::String (row.y));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (row.x, row.y), row.expected, row.tolerance));
    }
}

TEST_F (EditorPicture, TurnsTheKnobPointerWithTheParameter)
{
    const int knobX = 217 + 84, knobY = 102 + 52;
    const auto& theme = zel::ui::obsidianTheme();

    // At 0 dB the pointer stands at the start of the travel, down and to the left (1.2 pi), so
    // the top of the body is plain; at 24 dB it mirrors to the right.
    setParameter (processor, Params::gainId, 0.0f);
    auto image = render ("editor-headless-gain-0.png");
    EXPECT_TRUE (coloursMatch (image.getPixelAt (knobX, knobY - 24), theme.raised.brighter (0.1f)));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (knobX - 14, knobY + 19), theme.accentBright));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (knobX + 14, knobY + 19), theme.raised.brighter (0.1f)));

    setParameter (processor, Params::gainId, 24.0f);
    image = render ("editor-headless-gain-24.png");
    EXPECT_TRUE (coloursMatch (image.getPixelAt (knobX + 14, knobY + 19), theme.accentBright));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (knobX - 14, knobY + 19), theme.raised.brighter (0.1f)));
}
} // namespace
