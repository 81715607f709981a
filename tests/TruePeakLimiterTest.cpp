#include "TruePeakLimiter.h"
#include "InstructionPaths.h"
#include "SameBits.h"
#include "TestSignals.h"
#include "reference/PlainLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

Signal constantSignal (std::size_t channels, std::size_t length, float value)
{
    return Signal (channels, std::vector<float> (length, value));
}

// Runs the signal through the limiter in blocks of the given size, in place.
template <typename Limiter>
void processInBlocks (Limiter& limiter, Signal& signal, std::size_t blockSize)
{
    const auto length = signal[0].size();
    for (std::size_t start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        float* channels[2] = { signal[0].data() + start, signal.size() > 1 ? signal[1].data() + start : nullptr };
        limiter.process (channels, signal.size(), n);
    }
}

TruePeakLimiter preparedLimiter (double rate, std::size_t channels, float ceilingDb, float releaseMs, float gainDb)
{
    TruePeakLimiter limiter;
    limiter.prepare (rate, channels);
    limiter.setSettings ({ ceilingDb, releaseMs, gainDb });
    return limiter;
}
} // namespace

TEST (TruePeakLimiter, LookaheadIsTwoMillisecondsAndAtLeastEightSamples)
{
    const struct
    {
        double rate;
        std::size_t expected;
    } cases[] = { { 48000.0, 96 }, { 44100.0, 88 }, { 96000.0, 192 }, { 192000.0, 384 }, { 8000.0, 16 },
                  { 4000.0, 8 },   { 3999.0, 8 },   { 1000.0, 8 },    { 22050.0, 44 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        TruePeakLimiter limiter;
        limiter.prepare (c.rate, 2);
        EXPECT_EQ (limiter.getLatencySamples(), c.expected);
    }
}

// Constant 2.0 into a 0 dB ceiling at 48 kHz: the gain falls by 1/96 per sample from the
// second sample on and is cut off at exactly 0.5 at index 48; the output is 0 for the first
// 96 samples (empty delay line) and exactly 1.0 from then on.
TEST (TruePeakLimiter, ConstantOverloadFallsLinearlyToTheCeilingRatio)
{
    auto limiter = preparedLimiter (48000.0, 1, 0.0f, 100.0f, 0.0f);
    const float step = 1.0f / 96.0f;

    float expectedGain = 1.0f;
    for (int i = 0; i < 300; ++i)
    {
        float sample = 2.0f;
        float* channels[1] = { &sample };
        limiter.process (channels, 1, 1);

        if (i >= 1)
            expectedGain = std::max (expectedGain - step, 0.5f);

        SCOPED_TRACE (i);
        ASSERT_EQ (limiter.getGain(), expectedGain);
        ASSERT_EQ (sample, i < 96 ? 0.0f : 1.0f);
    }

    auto fresh = preparedLimiter (48000.0, 1, 0.0f, 100.0f, 0.0f);
    Signal s = constantSignal (1, 49, 2.0f);
    processInBlocks (fresh, s, 49);
    EXPECT_EQ (fresh.getGain(), 0.5f) << "reaches exactly the target at index 48";
    EXPECT_GT (1.0f - 47.0f * step, 0.5f) << "and not before";
}

// A single spike of 4.0 in a 0.1 signal: the estimate sees it for two samples, so the gain
// falls by two attack steps only and then releases; the spike itself leaves the delay line
// clamped to exactly the ceiling.
TEST (TruePeakLimiter, IsolatedSpikeCostsTwoAttackStepsAndIsClampedToTheCeiling)
{
    auto limiter = preparedLimiter (48000.0, 1, 0.0f, 100.0f, 0.0f);
    const std::size_t spikeAt = 1000;
    Signal s = constantSignal (1, 3000, 0.1f);
    s[0][spikeAt] = 4.0f;

    std::vector<float> gains;
    for (std::size_t i = 0; i < s[0].size(); ++i)
    {
        float* channels[1] = { s[0].data() + i };
        limiter.process (channels, 1, 1);
        gains.push_back (limiter.getGain());
    }

    const float step = 1.0f / 96.0f;
    EXPECT_EQ (gains[spikeAt], 1.0f);
    EXPECT_EQ (gains[spikeAt + 1], 1.0f - step);
    EXPECT_EQ (gains[spikeAt + 2], (1.0f - step) - step);
    EXPECT_GT (gains[spikeAt + 3], gains[spikeAt + 2]) << "releases from the next sample on";
    EXPECT_EQ (*std::min_element (gains.begin(), gains.end()), (1.0f - step) - step);

    EXPECT_EQ (s[0][spikeAt + 96], 1.0f);
    EXPECT_EQ (s[0][spikeAt + 95], 0.1f * gains[spikeAt + 95]);
    EXPECT_LT (s[0][spikeAt + 95], 0.1f);
    EXPECT_EQ (s[0][spikeAt + 97], 0.1f * gains[spikeAt + 97]);
}

TEST (TruePeakLimiter, SignalBelowTheCeilingIsOnlyDelayed)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto limiter = preparedLimiter (rate, 2, 0.0f, 50.0f, 0.0f);
        const auto input = noiseSignal (2, 5000, 0.5f, 7);
        auto output = input;
        processInBlocks (limiter, output, 256);

        const auto latency = limiter.getLatencySamples();
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < input[ch].size(); ++i)
                ASSERT_EQ (output[ch][i], i < latency ? 0.0f : input[ch][i - latency]) << "channel " << ch << " sample " << i;
        EXPECT_EQ (limiter.getGain(), 1.0f);
    }
}

TEST (TruePeakLimiter, BlockSizeDoesNotChangeTheOutput)
{
    const auto input = noiseSignal (2, 20000, 3.0f, 11);
    Signal reference;

    for (std::size_t blockSize : { std::size_t (20000), std::size_t (1), std::size_t (7), std::size_t (512) })
    {
        SCOPED_TRACE (blockSize);
        auto limiter = preparedLimiter (44100.0, 2, -1.0f, 30.0f, 6.0f);
        auto output = input;
        processInBlocks (limiter, output, blockSize);
        if (reference.empty())
            reference = output;
        else
            ASSERT_TRUE (sameSignal (output, reference));
    }
}

// The product and a plain transcription of the algorithm agree bit for bit on finite input,
// over changing settings, rates, channel counts and block sizes, on both instruction paths.
TEST (TruePeakLimiter, MatchesThePlainAlgorithmBitForBit)
{
    for (const auto instructions : bothInstructionSets)
    {
        SCOPED_TRACE (instructionSetName (instructions));
        std::mt19937 rng (2024);
        for (int run = 0; run < 12; ++run)
        {
            const double rate = (run % 3 == 0) ? 44100.0 : (run % 3 == 1 ? 48000.0 : 96000.0);
            const std::size_t channels = 1 + run % 2;
            SCOPED_TRACE (run);

            TruePeakLimiter product;
            PlainLimiter reference;
            product.prepare (rate, channels, instructions);
            reference.prepare (rate, channels);

            auto a = noiseSignal (channels, 30000, run % 4 == 0 ? 20.0f : 1.5f, 100 + (unsigned) run);
            auto b = a;
            std::size_t start = 0;
            while (start < a[0].size())
            {
                const float ceilingDb = std::uniform_real_distribution<float> (-12.0f, 0.0f) (rng);
                const float releaseMs = std::uniform_real_distribution<float> (0.0f, 1000.0f) (rng);
                const float gainDb = std::uniform_real_distribution<float> (0.0f, 24.0f) (rng);
                product.setSettings ({ ceilingDb, releaseMs, gainDb });
                reference.setSettings ({ ceilingDb, releaseMs, gainDb });

                const auto n = std::min<std::size_t> (std::uniform_int_distribution<std::size_t> (0, 3000) (rng), a[0].size() - start);
                float* pa[2] = { a[0].data() + start, channels > 1 ? a[1].data() + start : nullptr };
                float* pb[2] = { b[0].data() + start, channels > 1 ? b[1].data() + start : nullptr };
                product.process (pa, channels, n);
                reference.process (pb, channels, n);
                start += n;
                ASSERT_TRUE (sameBits (product.getGain(), reference.gain));
            }

            ASSERT_TRUE (sameSignal (a, b));
        }
    }
}

// A glide that lasts many blocks, with the target held for several blocks at a time and moved in
// between, in blocks shorter and longer than the stretches the fast form works in: the same as the
// plain algorithm, on both instruction paths.
TEST (TruePeakLimiter, InputGainGlidingOverManyBlocksMatchesThePlainAlgorithm)
{
    for (const auto instructions : bothInstructionSets)
        for (const std::size_t blockSize : { 1, 5, 16, 31, 33, 64, 700 })
        {
            SCOPED_TRACE (instructionSetName (instructions));
            SCOPED_TRACE (blockSize);
            TruePeakLimiter product;
            PlainLimiter reference;
            product.prepare (48000.0, 2, instructions);
            reference.prepare (48000.0, 2);

            auto a = noiseSignal (2, 12000, 1.0f, 7);
            auto b = a;
            for (std::size_t start = 0, block = 0; start < a[0].size(); start += blockSize, ++block)
            {
                // A new target every seventh block; the glide towards it takes longer than that.
                const float gainDb = (block / 7) % 2 == 0 ? 12.0f : 2.5f;
                product.setSettings ({ -1.0f, 50.0f, gainDb });
                reference.setSettings ({ -1.0f, 50.0f, gainDb });
                const auto n = std::min (blockSize, a[0].size() - start);
                float* pa[2] = { a[0].data() + start, a[1].data() + start };
                float* pb[2] = { b[0].data() + start, b[1].data() + start };
                product.process (pa, 2, n);
                reference.process (pb, 2, n);
            }
            ASSERT_TRUE (sameBits (product.getGain(), reference.gain));
            ASSERT_TRUE (sameSignal (a, b));
        }
}

// A limiter prepared for two channels and given fewer in some blocks: a channel left out keeps its
// delayed samples where a ring of L slots would keep them, and picks up from there when it returns.
TEST (TruePeakLimiter, ChannelsLeftOutOfABlockResumeAsTheDelayLineLeftThem)
{
    for (const auto instructions : bothInstructionSets)
    {
        SCOPED_TRACE (instructionSetName (instructions));
        TruePeakLimiter product;
        PlainLimiter reference;
        product.prepare (48000.0, 2, instructions);
        reference.prepare (48000.0, 2);
        product.setSettings ({ -1.0f, 50.0f, 6.0f });
        reference.setSettings ({ -1.0f, 50.0f, 6.0f });

        auto a = noiseSignal (2, 20000, 1.5f, 77);
        auto b = a;
        const std::size_t blocks[] = { 300, 37, 1200, 5, 96, 700, 1, 2000, 13 };
        std::size_t start = 0, block = 0;
        while (start < a[0].size())
        {
            const auto n = std::min (blocks[block % std::size (blocks)], a[0].size() - start);
            const std::size_t channels = block % 3 == 1 ? 1 : (block % 5 == 3 ? 0 : 2);
            float* pa[2] = { a[0].data() + start, a[1].data() + start };
            float* pb[2] = { b[0].data() + start, b[1].data() + start };
            product.process (pa, channels, n);
            reference.process (pb, channels, n);
            start += n;
            ++block;
        }

        ASSERT_TRUE (sameSignal (a, b));
    }
}

// Both storages of the delay lines, over many turns of a ring: blocks of odd sizes, shorter and
// longer than a chunk, some leaving a channel out, at rates whose lookahead is the shortest and
// the longest against the ring's pages. One limiter is prepared again for every case (which gives
// back the previous lines) and moved to another object halfway through each, and must still give
// the plain algorithm's output and gain bit for bit.
TEST (TruePeakLimiter, EveryDelayLineStorageMatchesThePlainAlgorithmOverManyTurns)
{
    const struct
    {
        double rate;
        std::size_t channels;
    } cases[] = { { 48000.0, 2 }, { 44100.0, 1 }, { 4000.0, 2 }, { 384000.0, 2 }, { 256000.0, 1 } };
    const std::size_t blocks[] = { 1, 511, 513, 1023, 64, 7, 4096, 97, 2, 333 };

    TruePeakLimiter product;
    for (const auto storage : { DelayLineStorage::ring, DelayLineStorage::plain })
        for (const auto instructions : bothInstructionSets)
            for (const auto& c : cases)
            {
                SCOPED_TRACE (::testing::Message()
                              << (storage == DelayLineStorage::ring ? "ring" : "plain") << ", " << instructionSetName (instructions) << ", "
                              << c.rate << " Hz, " << c.channels << " channels");
                PlainLimiter reference;
                product.prepare (c.rate, c.channels, instructions, storage);
                reference.prepare (c.rate, c.channels);
                ASSERT_EQ (product.getDelayLineStorage(), storage) << "this system maps rings";
                product.setSettings ({ -2.0f, 40.0f, 9.0f });
                reference.setSettings ({ -2.0f, 40.0f, 9.0f });

                auto a = noiseSignal (c.channels, 60000, 1.5f, 31);
                auto b = a;
                std::size_t start = 0, block = 0;
                bool moved = false;
                while (start < a[0].size())
                {
                    if (! moved && start >= a[0].size() / 2)
                    {
                        TruePeakLimiter elsewhere = std::move (product);
                        product = std::move (elsewhere);
                        moved = true;
                    }
                    const auto n = std::min (blocks[block % std::size (blocks)], a[0].size() - start);
                    const std::size_t channels = block % 4 == 3 ? c.channels - 1 : c.channels;
                    float* pa[2] = { a[0].data() + start, c.channels > 1 ? a[1].data() + start : nullptr };
                    float* pb[2] = { b[0].data() + start, c.channels > 1 ? b[1].data() + start : nullptr };
                    product.process (pa, channels, n);
                    reference.process (pb, channels, n);
                    ASSERT_TRUE (sameBits (product.getGain(), reference.gain)) << "block " << block;
                    start += n;
                    ++block;
                }
                ASSERT_TRUE (sameSignal (a, b));
            }
}

TEST (TruePeakLimiter, ReleaseBelowOneMillisecondCountsAsOne)
{
    const auto input = noiseSignal (1, 4000, 4.0f, 5);
    Signal reference;
    for (float releaseMs : { 1.0f, 0.5f, 0.0f, -3.0f })
    {
        SCOPED_TRACE (releaseMs);
        auto limiter = preparedLimiter (48000.0, 1, -1.0f, releaseMs, 0.0f);
        auto output = input;
        processInBlocks (limiter, output, 4000);
        if (reference.empty())
            reference = output;
        else
            ASSERT_EQ (output, reference);
    }
}

TEST (TruePeakLimiter, InputGainGlidesWithoutAStep)
{
    // 0 dB to +6 dB: a one-pole glide with a 500-sample time constant, whatever the rate.
    auto limiter = preparedLimiter (48000.0, 1, 0.0f, 100.0f, 6.0f);
    Signal s = constantSignal (1, 3000 + 96, 0.25f);
    processInBlocks (limiter, s, s[0].size());

    const float target = std::pow (10.0f, 6.0f / 20.0f);
    for (std::size_t k : { std::size_t (0), std::size_t (499), std::size_t (1499) })
    {
        const float expected = 0.25f * (target - (target - 1.0f) * std::pow (0.998f, (float) (k + 1)));
        EXPECT_NEAR (s[0][96 + k], expected, 1e-5f) << k;
    }
    for (std::size_t i = 97; i < s[0].size(); ++i)
        ASSERT_LT (s[0][i] - s[0][i - 1], 0.25f * 0.002f * (target - 1.0f) + 1e-6f) << i;
}

TEST (TruePeakLimiter, ChannelsShareTheGainOfTheLouderOne)
{
    // Stereo with one channel silent, and mono: the estimate is the linked peak either way.
    auto stereo = preparedLimiter (48000.0, 2, 0.0f, 100.0f, 0.0f);
    Signal s = constantSignal (2, 400, 2.0f);
    std::fill (s[1].begin(), s[1].end(), 0.0f);
    auto mono = preparedLimiter (48000.0, 1, 0.0f, 100.0f, 0.0f);
    Signal m = constantSignal (1, 400, 2.0f);
    processInBlocks (stereo, s, 400);
    processInBlocks (mono, m, 400);
    EXPECT_EQ (s[0], m[0]);
    EXPECT_EQ (stereo.getGain(), mono.getGain());

    auto quietRight = preparedLimiter (48000.0, 2, 0.0f, 100.0f, 0.0f);
    Signal q = constantSignal (2, 400, 2.0f);
    std::fill (q[1].begin(), q[1].end(), 0.5f);
    processInBlocks (quietRight, q, 400);
    EXPECT_EQ (q[1][399], 0.25f) << "the quiet channel takes the loud channel's gain of 0.5";
}

// Non-finite input never reaches the output: every sample stays finite and within the
// ceiling, and once finite input returns the limiter settles back to what it would have
// produced had the bad samples been silence. (Not to the bit: after a reduction the released
// gain comes to rest a few hundred float steps below 1, as after any other overload.)
TEST (TruePeakLimiter, NonFiniteInputNeverReachesTheOutputAndTheStateRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        std::vector<float> burst;
    } cases[] = {
        { "NaN", { nan } },
        { "+Inf", { inf } },
        { "-Inf", { -inf } },
        { "mixed burst", { nan, inf, -inf, 1e30f, nan, nan, -1e38f, inf } },
        { "largest finite", { 3.4e38f, -3.4e38f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bad = preparedLimiter (48000.0, 2, -1.0f, 20.0f, 12.0f);
        auto clean = preparedLimiter (48000.0, 2, -1.0f, 20.0f, 12.0f);

        auto withBurst = noiseSignal (2, 48000, 0.05f, 3);
        auto withSilence = withBurst;
        for (std::size_t k = 0; k < c.burst.size(); ++k)
        {
            withBurst[k % 2][1000 + k] = c.burst[k];
            withSilence[k % 2][1000 + k] = 0.0f;
        }

        processInBlocks (bad, withBurst, 64);
        processInBlocks (clean, withSilence, 64);

        const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
        for (const auto& channel : withBurst)
            for (float x : channel)
                ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= ceiling) << x;
        EXPECT_TRUE (std::isfinite (bad.getGain()));

        // After the burst has left the delay line and the gain has released, the outputs agree.
        EXPECT_NEAR (bad.getGain(), clean.getGain(), 1e-4f);
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 40000; i < 48000; ++i)
                ASSERT_NEAR (withBurst[ch][i], withSilence[ch][i], 1e-4f * std::abs (withSilence[ch][i]) + 1e-9f)
                    << "channel " << ch << " sample " << i;
    }
}
