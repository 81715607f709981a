#include "LimitAndMeasure.h"
#include "InstructionPaths.h"
#include "LoudnessMeter.h"
#include "SameBits.h"
#include "TestSignals.h"
#include "TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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
            for (std::size_t ch = 0; ch < c.limiterChannels; ++ch)
            {
                for (const auto section : { &LoudnessMeter::getShelf, &LoudnessMeter::getHighPass })
                {
                    EXPECT_EQ ((meterOne.*section) (ch).z1, (meterTwo.*section) (ch).z1);
                    EXPECT_EQ ((meterOne.*section) (ch).z2, (meterTwo.*section) (ch).z2);
                }
            }
        }
}
