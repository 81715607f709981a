#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

namespace
{
// How long the three threads run together; VORN_THREAD_TEST_SECONDS overrides it for longer soaks.
double runSeconds()
{
    if (const char* text = std::getenv ("VORN_THREAD_TEST_SECONDS"))
        if (const double seconds = std::atof (text); seconds > 0.0)
            return seconds;
    return 3.0;
}

bool isLoudnessValue (float lufs)
{
    // The no-signal reading, or anything measured: between the 1e-12 threshold (about -120.7 LUFS)
    // and the loudness of the dry input at its loudest, which bypass lets through.
    return std::isfinite (lufs) && (lufs == LoudnessDesign::silenceLufs || (lufs > -121.0f && lufs < 40.0f));
}

bool isParameterInRange (VornProcessor& processor, const char* id, float lowest, float highest)
{
    const float value = processor.apvts.getRawParameterValue (id)->load();
    return std::isfinite (value) && value >= lowest && value <= highest;
}
} // namespace

// The host's three threads at once: the audio thread processing block after block, an automation
// thread moving all four parameters, and the message thread selecting programs, saving and loading
// state, opening and closing the editor and pumping its timers while it reads the published values.
// Under ThreadSanitizer this is the race detector's workload; in every build it checks that what
// the threads see of each other stays finite and in range.
TEST (Threads, AudioAutomationAndMessageThreadsRunTogether)
{
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 256;
    constexpr float loudestInput = 4.0f;

    VornProcessor processor;
    processor.prepareToPlay (rate, maxBlock);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, badOutput { 0 }, automationMoves { 0 };

    std::thread audio (
        [&]
        {
            std::mt19937 rng (1);
            std::uniform_real_distribution<float> sample (-loudestInput, loudestInput);
            std::uniform_int_distribution<int> length (0, maxBlock);
            juce::AudioBuffer<float> buffer (2, maxBlock);
            juce::MidiBuffer midi;

            while (! stop.load())
            {
                const int n = length (rng);
                buffer.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, sample (rng));

                processor.processBlock (buffer, midi);

                // Processed or dry or in between: never beyond the input's own range, never NaN.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        if (const float y = buffer.getSample (ch, i); ! (std::abs (y) <= loudestInput * 1.001f))
                            ++badOutput;
                ++blocks;
            }
        });

    std::thread automation (
        [&]
        {
            std::mt19937 rng (2);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            const char* ids[] = { Params::gainId, Params::ceilingId, Params::releaseId, Params::bypassId };
            while (! stop.load())
            {
                for (const char* id : ids)
                    processor.apvts.getParameter (id)->setValueNotifyingHost (unit (rng));
                ++automationMoves;
                std::this_thread::yield();
            }
        });

    std::mt19937 rng (3);
    long badReadings = 0, badParameters = 0, editorsOpened = 0, statesLoaded = 0;
    const auto readPublishedValues = [&]
    {
        const float in = processor.levels.inputPeak.load();
        const float out = processor.levels.outputPeak.load();
        const float reduction = processor.levels.gainReductionDb.load();
        if (! (in >= 0.0f && in <= loudestInput) || ! (out >= 0.0f && out <= loudestInput) ||
            ! (reduction >= 0.0f && reduction <= 120.0f) || ! isLoudnessValue (processor.momentaryLufs.load()) ||
            ! isLoudnessValue (processor.shortTermLufs.load()))
            ++badReadings;

        for (const auto& p : ParameterTable::parameters)
            if (! isParameterInRange (processor, p.id, p.minimum, p.maximum))
            {
                ++badParameters;
                break;
            }
    };

    const auto end = juce::Time::getMillisecondCounterHiRes() + runSeconds() * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        processor.setCurrentProgram (static_cast<int> (rng() % 5));
        readPublishedValues();

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        ++statesLoaded;

        // Open the editor, let its timers and the meters' timers run for a while, close it as a
        // host's wrapper does (telling the processor first).
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            for (int pump = 0; pump < 5; ++pump)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
                readPublishedValues();
            }
            processor.editorBeingDeleted (editor.get());
            ++editorsOpened;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    stop = true;
    audio.join();
    automation.join();

    std::cout << "[ threads  ] " << blocks.load() << " blocks, " << automationMoves.load() << " automation passes, " << statesLoaded
              << " state loads, " << editorsOpened << " editors opened and closed\n";

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (automationMoves.load(), 0);
    EXPECT_GT (editorsOpened, 0);
    EXPECT_GT (statesLoaded, 0);
    EXPECT_EQ (badOutput.load(), 0);
    EXPECT_EQ (badReadings, 0);
    EXPECT_EQ (badParameters, 0);
}
