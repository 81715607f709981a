// The built bundle in a host that does everything a host may do, and a few things it should not:
// rates from 8 kHz to 384 kHz, blocks of 0 to 8192 samples, release and prepare between blocks, mono and stereo layouts, state loads while
// stopped, and the editor opened and closed. Nothing may crash, the output stays finite and bounded, and the reported latency always
// matches the rate.
#include "VornBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
int expectedLatency (double rate) { return static_cast<int> (std::max (0.002 * rate, 8.0)); }

bool useLayout (juce::AudioPluginInstance& instance, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return instance.setBusesLayout (layout);
}

// The host knows the parameters by their names (their VST 3 identifiers are numbers).
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}
} // namespace

TEST (HostileHost, SurvivesEveryRateBlockSizeLayoutAndCallOrder)
{
    VornBundle bundle;
    juce::String error;
    auto instance = bundle.createInstance (48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    auto* gain = findParameter (*instance, "Gain");
    auto* ceiling = findParameter (*instance, "Ceiling");
    auto* bypass = findParameter (*instance, "Bypass");
    ASSERT_TRUE (gain != nullptr && ceiling != nullptr && bypass != nullptr);

    // A state with other settings, saved while stopped, loaded back in later pauses.
    instance->releaseResources();
    gain->setValueNotifyingHost (1.0f);
    ceiling->setValueNotifyingHost (0.5f);
    juce::MemoryBlock loudState;
    instance->getStateInformation (loudState);
    gain->setValueNotifyingHost (0.0f);
    ceiling->setValueNotifyingHost (1.0f);

    const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    const int maxBlocks[] = { 1, 64, 512, 8192 };
    constexpr float loudest = 4.0f;

    std::mt19937 rng (99);
    std::uniform_real_distribution<float> sample (-loudest, loudest);
    juce::AudioBuffer<float> buffer (2, 2 * 8192 + 1);
    juce::MidiBuffer midi;
    int round = 0, editorsOpened = 0;

    for (const double rate : rates)
    {
        for (const int maxBlock : maxBlocks)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks up to " << maxBlock);
            const int channels = round % 2 == 0 ? 2 : 1;
            ++round;

            // Layout and state change only while stopped, as hosts do.
            instance->releaseResources();
            ASSERT_TRUE (useLayout (*instance, channels));
            if (round % 3 == 0)
                instance->setStateInformation (loudState.getData(), static_cast<int> (loudState.getSize()));
            bypass->setValueNotifyingHost (round % 4 == 1 ? 1.0f : 0.0f);

            instance->setRateAndBufferSizeDetails (rate, maxBlock);
            instance->prepareToPlay (rate, maxBlock);
            EXPECT_TRUE (VornBundle::pumpUntil ([&] { return instance->getLatencySamples() == expectedLatency (rate); }))
                << "latency " << instance->getLatencySamples() << ", expected " << expectedLatency (rate);

            // Never more than prepared: a VST 3 host must not exceed the maximum it announced, and the
            // framework's VST 3 client copies each block into storage of that size before the
            // processor sees it, so a larger block overruns the client's buffer (heap corruption)
            // whatever the plug-in does. The processor's own handling of larger blocks is tested
            // directly (LargerBlockThanPreparedIsProcessed, the audio fuzz target).
            const int lengths[] = { 0, 1, juce::jmin (3, maxBlock), maxBlock, 0, maxBlock / 2, maxBlock };
            for (const int length : lengths)
            {
                buffer.setSize (channels, length, false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < length; ++i)
                        buffer.setSample (ch, i, sample (rng));

                instance->processBlock (buffer, midi);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < length; ++i)
                        ASSERT_LE (std::abs (buffer.getSample (ch, i)), loudest)
                            << "block of " << length << ", channel " << ch << ", sample " << i;
            }

            // A second prepare at the same settings between blocks, then more audio.
            instance->releaseResources();
            instance->prepareToPlay (rate, maxBlock);
            buffer.setSize (channels, maxBlock, false, false, true);
            buffer.clear();
            instance->processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < maxBlock; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f); // silence in, silence out

            if (round % 5 == 0)
            {
                std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
                if (editor != nullptr)
                    ++editorsOpened;
                VornBundle::pumpUntil ([] { return false; }, 50);
                instance->editorBeingDeleted (editor.get());
            }
        }
    }

    instance->releaseResources();
    EXPECT_GT (editorsOpened, 0);
}
