// What a broken upstream plug-in or host can hand the audio path, and what must come out: the
// smallest inputs that once broke an invariant, kept as regression tests.
#include "PluginProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float largest = std::numeric_limits<float>::max();
} // namespace

// A single non-finite sample in a block: the level meters get a value they can draw (the largest
// level there is, as for any overload), never an infinity or a NaN. Bypassed, the dry signal with
// its non-finite sample reaches the output, and the output peak is published the same way.
TEST (AudioBadInput, NonFiniteSamplesPublishTheLargestLevelNotANonFiniteOne)
{
    const struct
    {
        const char* name;
        float value;
        bool bypassed;
    } cases[] = {
        { "+inf", inf, false },
        { "-inf", -inf, false },
        { "NaN", notANumber, false },
        { "+inf bypassed", inf, true },
        { "NaN bypassed", notANumber, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VornProcessor processor;
        setParameter (processor, Params::bypassId, c.bypassed ? 1.0f : 0.0f);
        processor.prepareToPlay (48000.0, 1024);
        juce::MidiBuffer midi;

        // Bypassed: let the crossfade reach the dry signal first.
        juce::AudioBuffer<float> quiet (2, 1024);
        quiet.clear();
        processor.processBlock (quiet, midi);

        juce::AudioBuffer<float> block (2, 1);
        block.setSample (0, 0, c.value);
        block.setSample (1, 0, 0.5f);
        processor.processBlock (block, midi);

        const float in = processor.levels.inputPeak.load();
        const float out = processor.levels.outputPeak.load();
        EXPECT_TRUE (std::isfinite (in)) << in;
        EXPECT_TRUE (std::isfinite (out)) << out;
        EXPECT_TRUE (std::isfinite (processor.levels.gainReductionDb.load()));
        EXPECT_TRUE (std::isfinite (processor.momentaryLufs.load()));
        EXPECT_TRUE (std::isfinite (processor.shortTermLufs.load()));

        // An infinite input is an overload: the meter shows it as the largest level. A NaN
        // sample is no level at all; it may leave the rest of the block's peak, but never NaN.
        if (std::isinf (c.value))
        {
            EXPECT_EQ (in, largest);
        }
        else
        {
            EXPECT_TRUE (in == largest || in == 0.5f) << in;
        }
        if (c.bypassed && std::isinf (c.value))
        {
            EXPECT_EQ (out, largest);
        }
    }
}

// Finite input is published exactly as measured, the largest float included; a denormal reads 0,
// since the block is measured with denormals treated as zero.
TEST (AudioBadInput, FinitePeaksArePublishedUnchanged)
{
    const struct
    {
        float value, published;
    } cases[] = { { 0.0f, 0.0f }, { 1.0e-40f, 0.0f }, { 0.25f, 0.25f }, { 3.0f, 3.0f }, { 1.0e30f, 1.0e30f }, { largest, largest } };
    for (const auto& [value, published] : cases)
    {
        SCOPED_TRACE (value);
        VornProcessor processor;
        processor.prepareToPlay (48000.0, 16);
        juce::AudioBuffer<float> block (2, 16);
        block.clear();
        block.setSample (1, 7, -value);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        EXPECT_EQ (processor.levels.inputPeak.load(), published);
    }
}

// Bypass switched off: the crossfade back to the processed signal ends inside a block, and the
// rest of that block still runs through the crossfade with v = 0. A non-finite input sample there
// made the processed output NaN (0 * inf); the processed output stays finite and within the ceiling.
TEST (AudioBadInput, NonFiniteInputAfterTheFadeFromBypassEndsLeavesTheOutputFinite)
{
    const float values[] = { inf, -inf, notANumber };
    for (const float value : values)
    {
        SCOPED_TRACE (value);
        VornProcessor processor;
        setParameter (processor, Params::bypassId, 1.0f);
        processor.prepareToPlay (48000.0, 1024);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (2, 1024);
        block.clear();
        processor.processBlock (block, midi); // fades to dry over 480 samples

        setParameter (processor, Params::bypassId, 0.0f);
        block.clear();
        block.setSample (0, 500, value); // 20 samples after the 480-sample fade back has ended
        processor.processBlock (block, midi);

        const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
        for (int i = 480; i < 1024; ++i)
            ASSERT_LE (std::abs (block.getSample (0, i)), ceiling) << "sample " << i;
    }
}
