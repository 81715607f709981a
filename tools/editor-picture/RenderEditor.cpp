// Draws VORN's window as the plug-in draws it into a PNG, without a display: a processor runs a
// few seconds of a loud test tone so that the meters and readouts show live values, then its
// editor is opened, its timers run until the meters have settled, and it is painted into an image.
//
//   vorn_render_editor <file.png>

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** Two seconds of a 1 kHz sine at full scale, driven 6 dB into the limiter. */
void runTestTone (VornProcessor& processor)
{
    auto* gain = processor.apvts.getParameter (Params::gainId);
    gain->setValueNotifyingHost (gain->convertTo0to1 (6.0f));

    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const double step = juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;
    for (int start = 0; start < static_cast<int> (2.0 * sampleRate); start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = static_cast<float> (std::sin (step * (start + i)));
            block.setSample (0, i, sample);
            block.setSample (1, i, sample);
        }
        processor.processBlock (block, midi);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vorn_render_editor <file.png>\n";
        return 2;
    }
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (argv[1])));

    juce::ScopedJuceInitialiser_GUI framework;
    bool written = false;
    {
        VornProcessor processor;
        runTestTone (processor);

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        // The meters rise on their first tick; a few repaint periods more cost nothing.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        target.getParentDirectory().createDirectory();
        target.deleteFile();
        juce::FileOutputStream stream (target);
        juce::PNGImageFormat png;
        written = stream.openedOk() && png.writeImageToStream (image, stream);
        processor.editorBeingDeleted (editor.get()); // as the plug-in wrapper closes a window
        editor.reset();
    }

    if (! written)
    {
        std::cerr << "could not write " << target.getFullPathName() << "\n";
        return 1;
    }
    std::cout << target.getFullPathName() << "\n";
    return 0;
}
