// The whole audio path against its plain statement in the product (PlainAudioPath), bit for bit: a
// fixed seeded signal through a fixed sequence of settings, block sizes and bypass changes, on both
// instruction sets, with storage for whole blocks and with storage shorter than most blocks (which
// the path then works in stretches). Every optimisation of the audio path must leave this test
// passing.

#include "AudioPath.h"
#include "AudioBlock.h"
#include "InstructionPaths.h"
#include "ParameterTable.h"
#include "SameBits.h"
#include "reference/PlainAudioPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

TEST (AudioPath, MatchesThePlainAudioPathBitForBit)
{
    for (const auto instructions : bothInstructionSets)
        for (const std::size_t channels : { std::size_t (2), std::size_t (1) })
            for (const double rate : { 44100.0, 96000.0 })
                for (const std::size_t storage : { std::size_t (1024), std::size_t (300) })
                {
                    SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (channels) + " channel(s), storage " +
                                  std::to_string (storage) + ", " + instructionSetName (instructions));
                    std::mt19937 rng (static_cast<unsigned> (rate) + static_cast<unsigned> (channels));

                    AudioPath path;
                    path.prepare (rate, channels, storage, instructions);

                    PlainAudioPath reference;
                    reference.prepare (rate, channels);

                    // Programme material with loud passages, quiet passages and silence.
                    const auto length = static_cast<std::size_t> (4.0 * rate);
                    std::vector<std::vector<float>> input (channels, std::vector<float> (length));
                    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
                    for (std::size_t i = 0; i < length; ++i)
                    {
                        const float envelope = (i / 20000) % 3 == 0 ? 1.2f : ((i / 20000) % 3 == 1 ? 0.05f : 0.0f);
                        for (std::size_t ch = 0; ch < channels; ++ch)
                            input[ch][i] = envelope * (0.6f * noise (rng) +
                                                       0.5f * std::sin (0.03f * static_cast<float> (i) + static_cast<float> (ch)));
                    }
                    auto expected = input;
                    auto actual = input;

                    // Settings as the parameters hold them.
                    std::uniform_int_distribution<int> blockSizes (0, 1024);
                    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
                    AudioPathSettings settings;
                    std::size_t position = 0;
                    int block = 0;
                    while (position < length)
                    {
                        // Every few blocks: new settings, sometimes a bypass change.
                        if (block % 7 == 0)
                        {
                            settings.limiter.gainDb = ParameterTable::legalValue (ParameterTable::gain, 24.0f * unit (rng));
                            settings.limiter.ceilingDb = ParameterTable::legalValue (ParameterTable::ceiling, -12.0f * unit (rng));
                            settings.limiter.releaseMs =
                                ParameterTable::legalValue (ParameterTable::release, 1.0f + 999.0f * unit (rng) * unit (rng));
                        }
                        if (block % 11 == 5)
                            settings.bypassed = ! settings.bypassed;

                        const auto n = std::min<std::size_t> (static_cast<std::size_t> (blockSizes (rng)), length - position);
                        std::array<float*, 2> actualBlock { actual[0].data() + position,
                                                            channels > 1 ? actual[1].data() + position : nullptr };
                        std::array<float*, 2> expectedBlock { expected[0].data() + position,
                                                              channels > 1 ? expected[1].data() + position : nullptr };
                        const auto readings = path.process (actualBlock.data(), channels, n, settings);
                        reference.process (expectedBlock.data(), n, settings.limiter, settings.bypassed);

                        SCOPED_TRACE ("block " + std::to_string (block) + " at " + std::to_string (position));
                        ASSERT_TRUE (sameBits (readings.inputPeak, reference.inputPeak));
                        ASSERT_TRUE (sameBits (readings.outputPeak, reference.outputPeak));
                        ASSERT_TRUE (sameBits (readings.gainReductionDb, reference.gainReductionDb));
                        ASSERT_TRUE (sameBits (readings.momentaryLufs, reference.momentaryLufs));
                        ASSERT_TRUE (sameBits (readings.shortTermLufs, reference.shortTermLufs));
                        for (std::size_t ch = 0; ch < channels; ++ch)
                            for (std::size_t i = position; i < position + n; ++i)
                                ASSERT_TRUE (sameBits (actual[ch][i], expected[ch][i])) << "channel " << ch << " sample " << i;

                        position += n;
                        ++block;
                    }
                }
}

// The block work on every length from empty to several groups of either instruction set, so that
// groups and the samples after the last whole group are both taken, against the plain forms: the
// peak (a NaN is no level, an infinity is infinite) and the crossfade (a non-finite dry sample
// leaves the processed one alone once the ramp is at 0).
TEST (AudioBlock, PeakAndCrossfadeEqualThePlainFormsOnBothInstructionSets)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> sample (-2.0f, 2.0f);
    for (const auto instructions : bothInstructionSets)
        for (std::size_t length = 0; length <= 70; ++length)
        {
            SCOPED_TRACE (std::string (instructionSetName (instructions)) + ", " + std::to_string (length) + " frames");
            std::vector<float> left (length), right (length), dry (length), ramp (length);
            for (std::size_t i = 0; i < length; ++i)
            {
                left[i] = sample (rng);
                right[i] = sample (rng);
                dry[i] = sample (rng);
                ramp[i] = i % 3 == 0 ? 0.0f : sample (rng) * 0.5f + 0.5f;
            }
            // Special samples at places that fall in whole groups and after them.
            const float specials[] = { nan, inf, -inf, -0.0f, 5.0f };
            for (std::size_t k = 0; k < 5 && k * 13 < length; ++k)
            {
                right[length - 1 - k * 13] = specials[k];
                dry[k * 13] = specials[k];
                dry[length - 1 - k * 13] = specials[(k + 2) % 5];
            }

            const float* channels[] = { left.data(), right.data() };
            float plainPeak = 0.0f;
            for (const auto* channel : channels)
                for (std::size_t i = 0; i < length; ++i)
                    plainPeak = std::max (plainPeak, std::abs (channel[i]));
            ASSERT_TRUE (sameBits (AudioBlock::peakMagnitude (channels, 2, length, instructions), plainPeak));

            auto out = left;
            AudioBlock::crossfade (out.data(), dry.data(), ramp.data(), length, instructions);
            for (std::size_t i = 0; i < length; ++i)
            {
                const bool keep = ramp[i] == 0.0f && ! std::isfinite (dry[i]);
                const float expected = keep ? left[i] : left[i] * (1.0f - ramp[i]) + dry[i] * ramp[i];
                ASSERT_TRUE (sameBits (out[i], expected)) << "sample " << i;
            }
        }
}
