#include "LimitAndMeasure.h"
#include "InstructionPaths.h"
#include "LoudnessMeter.h"
#include "SameBits.h"
#include "TestSignals.h"
#include "TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
/** Both meters left their filters in the same state for each of the channels. */
void expectSameFilterStates (const LoudnessMeter& one, const LoudnessMeter& other, std::size_t channels)
{
    for (std::size_t ch = 0; ch < channels; ++ch)
        for (const auto section : { &LoudnessMeter::getShelf, &LoudnessMeter::getHighPass })
        {
            EXPECT_EQ ((one.*section) (ch).z1, (other.*section) (ch).z1);
            EXPECT_EQ ((one.*section) (ch).z2, (other.*section) (ch).z2);
        }
}
} // namespace

// Limiting and measuring in one pass gives what the limiter and then the meter give, to the bit:
// the limited samples, the readings and the meter's filter states, over block sizes that cross
// the limiter's chunks and its pipeline stretches, mono and stereo, on both instruction paths.
// Where the one pass does not apply (a ceiling above full scale, a meter prepared for other
// channels, a meter not prepared) it falls back to the two passes.
TEST (LimitAndMeasure, OnePassMatchesTheLimiterThenTheMeter)
{
    const struct
    {
        const char* name;
        std::size_t limiterChannels, meterChannels;
        float ceilingDb;
        bool meterPrepared;
    } cases[] = {
        { "stereo", 2, 2, -0.3f, true },
        { "mono", 1, 1, -1.0f, true },
        { "ceiling above full scale", 2, 2, 3.0f, true },
        { "meter for one channel", 2, 1, -0.3f, true },
        { "meter not prepared", 2, 2, -0.3f, false },
    };
    for (const auto instructions : bothInstructionSets)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + instructionSetName (instructions));
            TruePeakLimiter onePass, twoPass;
            LoudnessMeter meterOne, meterTwo;
            onePass.prepare (44100.0, c.limiterChannels, instructions);
            twoPass.prepare (44100.0, c.limiterChannels, instructions);
            if (c.meterPrepared)
            {
                meterOne.prepare (44100.0, c.meterChannels, instructions);
                meterTwo.prepare (44100.0, c.meterChannels, instructions);
            }

            auto a = noiseSignal (c.limiterChannels, 40000, 2.0f, 5);
            auto b = a;
            std::mt19937 rng (9);
            std::size_t start = 0;
            while (start < a[0].size())
            {
                onePass.setSettings ({ c.ceilingDb, 80.0f, 9.0f });
                twoPass.setSettings ({ c.ceilingDb, 80.0f, 9.0f });
                const auto n = std::min<std::size_t> (std::uniform_int_distribution<std::size_t> (0, 1300) (rng), a[0].size() - start);
                float* pa[2] = { a[0].data() + start, c.limiterChannels > 1 ? a[1].data() + start : nullptr };
                float* pb[2] = { b[0].data() + start, c.limiterChannels > 1 ? b[1].data() + start : nullptr };
                limitAndMeasure (onePass, meterOne, pa, c.limiterChannels, n);
                twoPass.process (pb, c.limiterChannels, n);
                meterTwo.process (pb, std::min (c.limiterChannels, meterTwo.getNumChannels()), n);
                start += n;

                ASSERT_TRUE (sameBits (meterOne.getMomentaryLufs(), meterTwo.getMomentaryLufs()));
                ASSERT_TRUE (sameBits (meterOne.getShortTermLufs(), meterTwo.getShortTermLufs()));
            }

            ASSERT_TRUE (sameSignal (a, b));
            expectSameFilterStates (meterOne, meterTwo, c.limiterChannels);
        }
}

// With the bypass crossfade between the limiter and the meter, the one pass gives what the
// limiter, the crossfade and the meter give one after the other, to the bit: output, readings and
// filter states, over a running ramp and a finished one, mono and stereo, on both instruction
// paths. A dry sample beyond full scale or not a number leaves everything to the separate steps.
TEST (LimitAndMeasure, OnePassWithTheCrossfadeMatchesTheThreeSteps)
{
    const struct
    {
        const char* name;
        std::size_t channels;
        bool rampRunning;
        float rampValue; // where the ramp has finished
        float badDrySample;
        bool onePass;
        bool dryInPlace;            // the dry samples read from the channels being limited
        bool overflowBefore;        // the meters first measured samples near the largest float
        bool negativeZeros = false; // some dry samples are -0
    } cases[] = {
        { "stereo, ramp running", 2, true, 0.0f, 0.0f, true, false, false },
        { "mono, ramp running", 1, true, 0.0f, 0.0f, true, false, false },
        { "stereo, bypassed with the ramp finished", 2, false, 1.0f, 0.0f, true, false, false },
        { "stereo, ramp running, dry in place", 2, true, 0.0f, 0.0f, true, true, false },
        { "mono, bypassed with the ramp finished, dry in place", 1, false, 1.0f, 0.0f, true, true, false },
        { "stereo, bypassed with the ramp finished, dry in place", 2, false, 1.0f, 0.0f, true, true, false },
        { "stereo, bypassed with the ramp finished, dry in place, with -0 samples", 2, false, 1.0f, 0.0f, true, true, false, true },
        { "stereo, ramp running, dry in place, with -0 samples", 2, true, 0.0f, 0.0f, true, true, false, true },
        { "dry sample beyond full scale", 2, true, 0.0f, 1.5f, false, true, false },
        { "dry sample not a number", 2, false, 1.0f, std::numeric_limits<float>::quiet_NaN(), false, false, false },
        { "meter still echoing an overflow", 2, false, 1.0f, 0.0f, true, true, true },
    };
    for (const auto instructions : bothInstructionSets)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + instructionSetName (instructions));
            TruePeakLimiter onePass, threeSteps;
            LoudnessMeter meterOne, meterThree;
            for (auto* limiter : { &onePass, &threeSteps })
                limiter->prepare (48000.0, c.channels, instructions);
            for (auto* meter : { &meterOne, &meterThree })
                meter->prepare (48000.0, c.channels, instructions);

            if (c.overflowBefore)
            {
                const std::vector<float> loud (64, 1.0e37f);
                const float* loudChannels[2] = { loud.data(), loud.data() };
                meterOne.process (loudChannels, c.channels, loud.size());
                meterThree.process (loudChannels, c.channels, loud.size());
            }

            const auto dry = noiseSignal (c.channels, 20000, 0.9f, 11);
            auto a = dry, b = dry;
            std::vector<float> ramp (dry[0].size());
            for (std::size_t i = 0; i < ramp.size(); ++i)
                ramp[i] = c.rampRunning ? static_cast<float> (i % 480) / 480.0f : c.rampValue;
            if (c.badDrySample != 0.0f || std::isnan (c.badDrySample))
                a[0][7000] = b[0][7000] = c.badDrySample;
            if (c.negativeZeros)
                for (std::size_t ch = 0; ch < c.channels; ++ch)
                    for (std::size_t i = ch; i < a[ch].size(); i += 97)
                        a[ch][i] = b[ch][i] = -0.0f;

            std::mt19937 rng (3);
            std::size_t start = 0;
            while (start < a[0].size())
            {
                for (auto* limiter : { &onePass, &threeSteps })
                    limiter->setSettings ({ -0.3f, 60.0f, 8.0f });
                const auto n = std::min<std::size_t> (std::uniform_int_distribution<std::size_t> (1, 1300) (rng), a[0].size() - start);
                float* pa[2] = { a[0].data() + start, c.channels > 1 ? a[1].data() + start : nullptr };
                float* pb[2] = { b[0].data() + start, c.channels > 1 ? b[1].data() + start : nullptr };
                std::vector<std::vector<float>> dryBlock (c.channels);
                const float* dryPointers[2] {};
                for (std::size_t ch = 0; ch < c.channels; ++ch)
                {
                    dryBlock[ch].assign (pa[ch], pa[ch] + n);
                    dryPointers[ch] = dryBlock[ch].data();
                }

                const BypassCrossfade crossfade { dryPointers, c.rampRunning ? ramp.data() + start : nullptr, c.rampValue };
                const BypassCrossfade inPlace { pa, crossfade.ramp, crossfade.value };
                // The separate crossfade step, as the processor takes it: out * (1 - v) + dry * v.
                const auto crossfadeToDry = [&] (float* const* out)
                {
                    for (std::size_t i = 0; i < n; ++i)
                        for (std::size_t ch = 0; ch < c.channels; ++ch)
                        {
                            const float v = crossfade.ramp != nullptr ? crossfade.ramp[i] : crossfade.value;
                            out[ch][i] = out[ch][i] * (1.0f - v) + dryPointers[ch][i] * v;
                        }
                };
                const bool tookOnePass =
                    limitCrossfadeAndMeasure (onePass, meterOne, pa, c.channels, n, c.dryInPlace ? inPlace : crossfade);
                const bool blockHasBadSample = start <= 7000 && 7000 < start + n;
                if (c.overflowBefore && start == 0)
                    ASSERT_FALSE (tookOnePass);
                else if (! c.overflowBefore)
                    ASSERT_EQ (tookOnePass, c.onePass || ! blockHasBadSample);
                if (! tookOnePass)
                {
                    // Untouched: the caller takes the steps with the same input.
                    for (std::size_t ch = 0; ch < c.channels; ++ch)
                        ASSERT_TRUE (std::equal (dryBlock[ch].begin(), dryBlock[ch].end(), pa[ch],
                                                 [] (float x, float y) { return sameBits (x, y); }));
                    onePass.process (pa, c.channels, n);
                    crossfadeToDry (pa);
                    meterOne.process (pa, c.channels, n);
                }

                threeSteps.process (pb, c.channels, n);
                crossfadeToDry (pb);
                meterThree.process (pb, c.channels, n);
                start += n;

                ASSERT_TRUE (sameBits (meterOne.getMomentaryLufs(), meterThree.getMomentaryLufs()));
                ASSERT_TRUE (sameBits (meterOne.getShortTermLufs(), meterThree.getShortTermLufs()));
            }

            ASSERT_TRUE (sameSignal (a, b));
            expectSameFilterStates (meterOne, meterThree, c.channels);

            // The limiters moved on alike, whatever their output: engaged again, they give the
            // same samples.
            auto nextA = noiseSignal (c.channels, 3000, 1.5f, 12), nextB = nextA;
            float* na[2] = { nextA[0].data(), c.channels > 1 ? nextA[1].data() : nullptr };
            float* nb[2] = { nextB[0].data(), c.channels > 1 ? nextB[1].data() : nullptr };
            onePass.process (na, c.channels, nextA[0].size());
            threeSteps.process (nb, c.channels, nextB[0].size());
            EXPECT_TRUE (sameSignal (nextA, nextB));
        }
}
