// The whole audio path against its plain statement in the product (PlainAudioPath), bit for bit: a
// fixed seeded signal through a fixed sequence of settings, block sizes and bypass changes, on both
// instruction sets. Every optimisation of the audio path must leave this test passing.

#include "InstructionPaths.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "SameBits.h"
#include "reference/PlainAudioPath.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Reads the value the parameter now holds, in its natural units, after any snapping the parameter
// applied; the reference is fed from these reads so both paths run on the same settings.
float rawValue (VornProcessor& processor, const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
} // namespace

// Each of the eight combinations of instruction set, channel count and rate runs four seconds of
// signal through the processor and the reference side by side, block by block.
TEST (GoldenOutput, WholeAudioPathMatchesThePlainTranscriptionBitForBit)
{
    for (const auto instructions : bothInstructionSets)
        for (const std::size_t channels : { std::size_t (2), std::size_t (1) })
            for (const double rate : { 44100.0, 96000.0 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String ((int) channels) + " channel(s), " +
                              instructionSetName (instructions));
                // The seed depends only on rate and channel count (44100 Hz stereo seeds with
                // 44102), so both instruction sets get the same signal, settings and block sizes
                // for each layout.
                std::mt19937 rng (static_cast<unsigned> (rate) + static_cast<unsigned> (channels));

                VornProcessor processor;
                ASSERT_TRUE (processor.setBusesLayout (layoutFor (static_cast<int> (channels))));
                processor.setInstructionSet (instructions);
                // The maximum block size given here, 1024, is the upper end of the block sizes
                // drawn below.
                processor.prepareToPlay (rate, 1024);

                PlainAudioPath reference;
                reference.prepare (rate, channels);

                // Programme material with loud passages, quiet passages and silence.
                const auto length = static_cast<std::size_t> (4.0 * rate);
                std::vector<std::vector<float>> input (channels, std::vector<float> (length));
                std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
                for (std::size_t i = 0; i < length; ++i)
                {
                    // Samples fall into stretches of 20000 that cycle loud (1.2, above full scale,
                    // so the limiter has work), quiet and silent; sample 45000 is in stretch 2, so
                    // it is silent.
                    const float envelope = (i / 20000) % 3 == 0 ? 1.2f : ((i / 20000) % 3 == 1 ? 0.05f : 0.0f);
                    for (std::size_t ch = 0; ch < channels; ++ch)
                        input[ch][i] =
                            envelope * (0.6f * noise (rng) + 0.5f * std::sin (0.03f * static_cast<float> (i) + static_cast<float> (ch)));
                }
                // The processor works in place on actual and the reference on expected, both
                // starting from the same input.
                auto expected = input;
                auto actual = input;

                // Sizes include 0, so empty blocks are exercised too; the last block is clipped to
                // the samples left.
                std::uniform_int_distribution<int> blockSizes (0, 1024);
                std::uniform_real_distribution<float> unit (0.0f, 1.0f);
                std::size_t position = 0;
                int block = 0;
                while (position < length)
                {
                    // Every few blocks: new settings, sometimes a bypass change.
                    if (block % 7 == 0)
                    {
                        setParameter (processor, Params::gainId, 24.0f * unit (rng));
                        setParameter (processor, Params::ceilingId, -12.0f * unit (rng));
                        // The product of two draws weights release toward short times: draws of
                        // 0.5 and 0.5 give 250.75 ms, and the range is 1 to 1000 ms.
                        setParameter (processor, Params::releaseId, 1.0f + 999.0f * unit (rng) * unit (rng));
                    }
                    // Blocks 5, 16, 27 and so on flip bypass from whatever it currently holds.
                    if (block % 11 == 5)
                        setParameter (processor, Params::bypassId, rawValue (processor, Params::bypassId) > 0.5f ? 0.0f : 1.0f);

                    const auto n = std::min<std::size_t> (static_cast<std::size_t> (blockSizes (rng)), length - position);
                    juce::AudioBuffer<float> view (
                        channels == 1 ? std::array<float*, 1> { actual[0].data() + position }.data()
                                      : std::array<float*, 2> { actual[0].data() + position, actual[1].data() + position }.data(),
                        static_cast<int> (channels), static_cast<int> (n));
                    juce::MidiBuffer midi;
                    processor.processBlock (view, midi);
                    // For mono the second slot stays null.
                    float* expectedBlock[2] = { expected[0].data() + position, channels > 1 ? expected[1].data() + position : nullptr };
                    // Settings are read after the processor's block, in the field order
                    // LimiterSettings takes: ceiling, release, gain.
                    const LimiterSettings settings { rawValue (processor, Params::ceilingId), rawValue (processor, Params::releaseId),
                                                     rawValue (processor, Params::gainId) };
                    reference.process (expectedBlock, n, settings, rawValue (processor, Params::bypassId) > 0.5f);

                    SCOPED_TRACE ("block " + juce::String (block) + " at " + juce::String ((juce::int64) position));
                    // Meter and loudness readings must match bit for bit after every block, not
                    // only the samples.
                    ASSERT_TRUE (sameBits (processor.levels.inputPeak.load(), reference.inputPeak));
                    ASSERT_TRUE (sameBits (processor.levels.outputPeak.load(), reference.outputPeak));
                    ASSERT_TRUE (sameBits (processor.levels.gainReductionDb.load(), reference.gainReductionDb));
                    ASSERT_TRUE (sameBits (processor.momentaryLufs.load(), reference.momentaryLufs));
                    ASSERT_TRUE (sameBits (processor.shortTermLufs.load(), reference.shortTermLufs));
                    for (std::size_t ch = 0; ch < channels; ++ch)
                        for (std::size_t i = position; i < position + n; ++i)
                            ASSERT_TRUE (sameBits (actual[ch][i], expected[ch][i])) << "channel " << ch << " sample " << i;

                    // An empty block still counts as a block, so the schedule of settings and
                    // bypass changes moves on.
                    position += n;
                    ++block;
                }
            }
}
