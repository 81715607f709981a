#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
void useLayout (VornProcessor& processor, int channels)
{
    ASSERT_TRUE (processor.setBusesLayout (layoutFor (static_cast<int> (channels))));
}
} // namespace

TEST (RealtimeSafety, TheAllocationCounterSeesAllocations) { EXPECT_TRUE (AllocationCounter::isWorking()); }

// After prepareToPlay, with blocks no larger than prepared and the parameters, the program and the
// bypass switch changing between blocks as a host and the editor change them, processBlock takes
// nothing from the heap and gives nothing back: not in the first block, not in a bypass ramp,
// not in a block of 0 samples.
TEST (RealtimeSafety, ProcessBlockNeverAllocatesInSteadyState)
{
    ASSERT_TRUE (AllocationCounter::isWorking());

    const struct
    {
        double rate;
        int maxBlock;
        int channels;
    } cases[] = { { 48000.0, 512, 2 }, { 44100.0, 256, 1 }, { 96000.0, 1024, 2 }, { 8000.0, 64, 2 }, { 192000.0, 4096, 1 } };

    const int blockSizes[] = { 0, 1, 7, 64, 100, 1 << 20 }; // the last stands for "the prepared maximum"

    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> sample (-4.0f, 4.0f);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.maxBlock << " samples, " << c.channels << " channels");

        VornProcessor processor;
        useLayout (processor, c.channels);
        processor.prepareToPlay (c.rate, c.maxBlock);

        juce::AudioBuffer<float> storage (c.channels, c.maxBlock);
        juce::MidiBuffer midi;

        for (int step = 0; step < 240; ++step)
        {
            // Between blocks: what automation, the editor and the host's program menu do.
            switch (step % 6)
            {
            case 0: setParameter (processor, Params::gainId, 24.0f * unit (rng)); break;
            case 1: setParameter (processor, Params::ceilingId, -12.0f * unit (rng)); break;
            case 2: setParameter (processor, Params::releaseId, 1.0f + 999.0f * unit (rng)); break;
            case 3: setParameter (processor, Params::bypassId, unit (rng) < 0.5f ? 1.0f : 0.0f); break;
            case 4: processor.setCurrentProgram (step % processor.getNumPrograms()); break;
            default: break;
            }

            const int length = juce::jmin (blockSizes[static_cast<std::size_t> (step) % std::size (blockSizes)], c.maxBlock);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < length; ++i)
                    storage.setSample (ch, i, sample (rng));
            if (step % 11 == 5)
                storage.clear(); // a block that the host flags as silent

            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), c.channels, 0, length);
            if (step % 11 == 5)
                block.clear();

            AllocationCounter::Counts seen;
            {
                AllocationCounter::ScopedAllocationCount scope;
                processor.processBlock (block, midi);
                seen = scope.counts();
            }
            ASSERT_EQ (seen.allocations, 0u) << "block " << step << " of " << length << " samples";
            ASSERT_EQ (seen.frees, 0u) << "block " << step << " of " << length << " samples";
        }
    }
}
