#pragma once

#include "LabeledKnob.h"
#include "MeterComponent.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vorn::test
{
/** Closes an editor as the plug-in wrapper does: the processor is told before the editor goes. */
struct CloseLikeTheWrapper
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        editor->getAudioProcessor()->editorBeingDeleted (editor);
        delete editor;
    }
};

using EditorWindow = std::unique_ptr<VornEditor, CloseLikeTheWrapper>;

/** Opens the processor's editor as the wrapper does. */
inline EditorWindow openEditor (VornProcessor& processor)
{
    return EditorWindow (dynamic_cast<VornEditor*> (processor.createEditorIfNeeded()));
}

/** The editor's children in the order the editor adds them. */
struct EditorChildren
{
    zel::ui::LabeledKnob* gainKnob = nullptr;
    zel::ui::LabeledKnob* ceilingKnob = nullptr;
    zel::ui::LabeledKnob* releaseKnob = nullptr;
    juce::ComboBox* presetBox = nullptr;
    juce::TextButton* bypassButton = nullptr;
    zel::ui::MeterComponent* inputMeter = nullptr;
    zel::ui::MeterComponent* reductionMeter = nullptr;
    zel::ui::MeterComponent* outputMeter = nullptr;
};

inline EditorChildren childrenOf (VornEditor& editor)
{
    EditorChildren c;
    if (editor.getNumChildComponents() != 8)
        return c;

    c.gainKnob = dynamic_cast<zel::ui::LabeledKnob*> (editor.getChildComponent (0));
    c.ceilingKnob = dynamic_cast<zel::ui::LabeledKnob*> (editor.getChildComponent (1));
    c.releaseKnob = dynamic_cast<zel::ui::LabeledKnob*> (editor.getChildComponent (2));
    c.presetBox = dynamic_cast<juce::ComboBox*> (editor.getChildComponent (3));
    c.bypassButton = dynamic_cast<juce::TextButton*> (editor.getChildComponent (4));
    c.inputMeter = dynamic_cast<zel::ui::MeterComponent*> (editor.getChildComponent (5));
    c.reductionMeter = dynamic_cast<zel::ui::MeterComponent*> (editor.getChildComponent (6));
    c.outputMeter = dynamic_cast<zel::ui::MeterComponent*> (editor.getChildComponent (7));
    return c;
}

/** Runs the message loop in short slices until the condition holds or about two seconds have
    passed; returns whether it holds. Timers fire only while the loop runs. */
inline bool pumpUntil (const std::function<bool()>& condition)
{
    for (int slice = 0; slice < 100 && ! condition(); ++slice)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return condition();
}

inline float parameterValue (VornProcessor& processor, const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

/** Where the tests leave their pictures (under the build tree). */
inline juce::File pictureFolder()
{
    auto folder = juce::File (VORN_TEST_PICTURE_DIR);
    folder.createDirectory();
    return folder;
}

inline bool savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

/** ARGB colour as hex, so that a failed pixel check prints something readable. */
inline std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

/** Every channel of a within tolerance of b. */
inline ::testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tolerance = 0)
{
    const auto near = [tolerance] (int x, int y) { return std::abs (x - y) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed()) &&
        near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel " << hex (actual) << ", expected " << hex (expected) << " (tolerance " << tolerance
                                         << ")";
}
} // namespace vorn::test
