#include "LoudnessMeter.h"
#include "InstructionPaths.h"
#include "SameBits.h"
#include "TestSignals.h"
#include "reference/PlainLoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr double pi = 3.14159265358979323846;

Signal sine (std::size_t channels, std::size_t length, double frequency, double rate, float amplitude)
{
    Signal s (channels, std::vector<float> (length));
    for (auto& channel : s)
        for (std::size_t i = 0; i < length; ++i)
            channel[i] = amplitude * static_cast<float> (std::sin (2.0 * pi * frequency * static_cast<double> (i) / rate));
    return s;
}

Signal silence (std::size_t channels, std::size_t length) { return Signal (channels, std::vector<float> (length, 0.0f)); }

Signal joined (const Signal& a, const Signal& b)
{
    Signal s = a;
    for (std::size_t ch = 0; ch < s.size(); ++ch)
        s[ch].insert (s[ch].end(), b[ch].begin(), b[ch].end());
    return s;
}

struct Reading
{
    std::size_t end; // samples processed so far
    float momentary;
    float shortTerm;
};

// Runs the signal through the meter in blocks of the given size and reads it after every block.
template <typename Meter>
std::vector<Reading> measureInBlocks (Meter& meter, const Signal& signal, std::size_t blockSize)
{
    std::vector<Reading> readings;
    const auto length = signal[0].size();
    for (std::size_t start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        const float* channels[2] = { signal[0].data() + start, signal.size() > 1 ? signal[1].data() + start : nullptr };
        meter.process (channels, signal.size(), n);
        readings.push_back ({ start + n, meter.getMomentaryLufs(), meter.getShortTermLufs() });
    }
    return readings;
}

LoudnessMeter preparedMeter (double rate, std::size_t channels)
{
    LoudnessMeter meter;
    meter.prepare (rate, channels);
    return meter;
}

// Power response of one section at a frequency, in dB, from its coefficients.
double powerResponseDb (const Biquad& s, double frequency, double rate)
{
    const auto z = std::polar (1.0, -2.0 * pi * frequency / rate); // z^-1 on the unit circle
    const auto h = (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z);
    return 10.0 * std::log10 (std::norm (h));
}

double chainResponseDb (const LoudnessMeter& meter, double frequency)
{
    return powerResponseDb (meter.getShelf (0), frequency, meter.getSampleRate()) +
           powerResponseDb (meter.getHighPass (0), frequency, meter.getSampleRate());
}

// The reading of a steady sine of the given amplitude on each of `channels` channels.
double steadySineLufs (const LoudnessMeter& meter, double frequency, double amplitude, std::size_t channels)
{
    return chainResponseDb (meter, frequency) + 10.0 * std::log10 (static_cast<double> (channels) * amplitude * amplitude / 2.0) - 0.691;
}
} // namespace

TEST (LoudnessMeter, FreshSectionPassesItsInputUnchanged)
{
    Biquad section;
    for (float x : { 0.0f, 1.0f, -0.25f, 3.0e-39f, 1.0e30f, -7.5f })
        EXPECT_TRUE (sameBits (section.process (x), x)) << x;
}

TEST (LoudnessMeter, CoefficientsAndWindowLengthsAtTheCommonRates)
{
    const struct
    {
        double rate;
        std::size_t momentaryLength, shortTermLength;
        double shelf[5], highPass[5]; // b0, b1, b2, a1, a2
    } cases[] = {
        { 48000.0,
          19200,
          144000,
          { 1.5293099633, -2.6360996760, 1.1584553697, -1.6537523725, 0.7054180295 },
          { 0.9950267569, -1.9900535138, 0.9950267569, -1.9900411163, 0.9900659112 } },
        { 44100.0,
          17640,
          132300,
          { 1.5245544615, -2.5909807273, 1.1267872062, -1.6236794791, 0.6840404195 },
          { 0.9945887307, -1.9891774614, 0.9945887307, -1.9891627807, 0.9891921421 } },
    };
    const double halfLastDigit = 0.5e-10;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto meter = preparedMeter (c.rate, 1);
        EXPECT_EQ (meter.getMomentaryLength(), c.momentaryLength);
        EXPECT_EQ (meter.getShortTermLength(), c.shortTermLength);

        // Both channels' sections are set, even for one channel, and start cleared.
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            for (const auto& [section, expected] :
                 { std::pair (meter.getShelf (ch), c.shelf), std::pair (meter.getHighPass (ch), c.highPass) })
            {
                EXPECT_NEAR (section.b0, expected[0], halfLastDigit);
                EXPECT_NEAR (section.b1, expected[1], halfLastDigit);
                EXPECT_NEAR (section.b2, expected[2], halfLastDigit);
                EXPECT_NEAR (section.a1, expected[3], halfLastDigit);
                EXPECT_NEAR (section.a2, expected[4], halfLastDigit);
                EXPECT_EQ (section.z1, 0.0);
                EXPECT_EQ (section.z2, 0.0);
            }
        }
    }
}

// The chain's power response at 48 kHz, from its coefficients, at the figures the design names;
// a steady sine through the meter reads exactly that response.
TEST (LoudnessMeter, FilterChainResponseAt48k)
{
    const struct
    {
        double frequency, responseDb, tolerance;
    } cases[] = {
        { 38.135, -6.02, 0.005 }, { 100.0, -1.18, 0.005 }, { 997.0, 0.43, 0.005 }, { 1681.97, 2.0, 0.05 }, { 10000.0, 4.0, 0.05 }
    };

    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        auto meter = preparedMeter (rate, 1);
        EXPECT_NEAR (chainResponseDb (meter, c.frequency), c.responseDb, c.tolerance);

        const auto readings = measureInBlocks (meter, sine (1, 4 * 48000, c.frequency, rate, 1.0f), 4096);
        EXPECT_NEAR (readings.back().shortTerm, steadySineLufs (meter, c.frequency, 1.0, 1), 0.005);
    }
}

// Every channel weighs 1: the stereo reading is the mono one plus 10 * log10 (2).
TEST (LoudnessMeter, FullScale997HzSineReadsAboutMinus3Point27MonoAndMinus0Point26Stereo)
{
    const struct
    {
        std::size_t channels;
        float lufs;
    } cases[] = { { 1, -3.27f }, { 2, -0.26f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channels);
        auto meter = preparedMeter (48000.0, c.channels);
        const auto readings = measureInBlocks (meter, sine (c.channels, 24000, 997.0, 48000.0, 1.0f), 512);
        EXPECT_NEAR (readings.back().momentary, c.lufs, 0.005f);
        EXPECT_NEAR (readings.back().shortTerm, c.lufs, 0.005f);
    }
}

TEST (LoudnessMeter, SilenceAndEmptyWindowsReadMinus100)
{
    auto meter = preparedMeter (48000.0, 2);
    EXPECT_EQ (meter.getMomentaryLufs(), -100.0f);
    EXPECT_EQ (meter.getShortTermLufs(), -100.0f);

    for (const auto& r : measureInBlocks (meter, silence (2, 48000), 480))
    {
        ASSERT_EQ (r.momentary, -100.0f) << r.end;
        ASSERT_EQ (r.shortTerm, -100.0f) << r.end;
    }
}

// -100 marks a mean square at or below 1e-12, not a lower bound of the scale: a 1 kHz sine of
// amplitude 2e-6 (mean square about 2.2e-12 after weighting) reads about -117 LUFS, one of
// 1e-6 (about 5.5e-13) reads -100.
TEST (LoudnessMeter, QuietSignalReadsBelowMinus100UntilItsMeanSquareReachesTheFloor)
{
    auto meter = preparedMeter (48000.0, 1);
    auto readings = measureInBlocks (meter, sine (1, 48000, 1000.0, 48000.0, 2.0e-6f), 4800);
    EXPECT_NEAR (readings.back().momentary, steadySineLufs (meter, 1000.0, 2.0e-6, 1), 0.01);
    EXPECT_LT (readings.back().momentary, -115.0f);

    meter.prepare (48000.0, 1);
    readings = measureInBlocks (meter, sine (1, 48000, 1000.0, 48000.0, 1.0e-6f), 4800);
    EXPECT_EQ (readings.back().momentary, -100.0f);
    EXPECT_EQ (readings.back().shortTerm, -100.0f);
}

// Samples not yet accumulated since the prepare do not count: a steady signal reads its full
// loudness after 10 ms, not 16 dB (momentary) or 25 dB (short-term) less.
TEST (LoudnessMeter, SignalPresentFromThePrepareReadsItsFullLoudnessFromTheFirstBlock)
{
    auto meter = preparedMeter (48000.0, 2);
    const double steady = steadySineLufs (meter, 1000.0, 0.5, 2);
    const auto readings = measureInBlocks (meter, sine (2, 48000, 1000.0, 48000.0, 0.5f), 480);
    for (const auto& r : readings)
    {
        ASSERT_NEAR (r.momentary, steady, 0.02) << r.end;
        ASSERT_NEAR (r.shortTerm, steady, 0.02) << r.end;
    }
}

// A sine after 1 s of silence: the silent samples in each window pull the mean down until the
// window holds only signal, 0.4 s after the onset for the momentary value and 3 s after the
// prepare for the short-term value (whose window holds the 1 s of silence until then).
TEST (LoudnessMeter, OnsetAfterSilenceRisesOverEachWindow)
{
    const double rate = 48000.0;
    const std::size_t onset = 48000;
    auto meter = preparedMeter (rate, 1);
    const double steady = steadySineLufs (meter, 1000.0, 0.5, 1);
    const auto signal = joined (silence (1, onset), sine (1, 4 * 48000, 1000.0, rate, 0.5f));

    for (const auto& r : measureInBlocks (meter, signal, 2400))
    {
        if (r.end <= onset)
        {
            ASSERT_EQ (r.momentary, -100.0f) << r.end;
            ASSERT_EQ (r.shortTerm, -100.0f) << r.end;
            continue;
        }
        const double signalSamples = static_cast<double> (r.end - onset);
        const double momentaryShare = std::min (signalSamples, 19200.0) / 19200.0;
        const double shortTermShare = std::min (signalSamples, 144000.0) / std::min (static_cast<double> (r.end), 144000.0);
        ASSERT_NEAR (r.momentary, steady + 10.0 * std::log10 (momentaryShare), 0.02) << r.end;
        ASSERT_NEAR (r.shortTerm, steady + 10.0 * std::log10 (shortTermShare), 0.02) << r.end;
    }
}

// A sine that stops after 4 s: each value follows the signal's share of its window down, and
// falls to -100 once the window holds only the filters' decaying tails, just after 0.4 s and 3 s.
TEST (LoudnessMeter, StopFallsToMinus100OneWindowLater)
{
    const double rate = 48000.0;
    const std::size_t stop = 4 * 48000;
    auto meter = preparedMeter (rate, 2);
    const double steady = steadySineLufs (meter, 1000.0, 0.5, 2);
    const auto signal = joined (sine (2, stop, 1000.0, rate, 0.5f), silence (2, 4 * 48000));

    std::size_t momentaryFloorAt = 0, shortTermFloorAt = 0;
    for (const auto& r : measureInBlocks (meter, signal, 480))
    {
        if (r.end <= stop)
            continue;
        const double afterStop = static_cast<double> (r.end - stop);
        if (afterStop <= 0.39 * rate)
        {
            ASSERT_NEAR (r.momentary, steady + 10.0 * std::log10 ((19200.0 - afterStop) / 19200.0), 0.05) << r.end;
        }
        if (afterStop <= 2.99 * rate)
        {
            ASSERT_NEAR (r.shortTerm, steady + 10.0 * std::log10 ((144000.0 - afterStop) / 144000.0), 0.05) << r.end;
        }

        if (momentaryFloorAt == 0 && r.momentary == -100.0f)
            momentaryFloorAt = r.end - stop;
        if (shortTermFloorAt == 0 && r.shortTerm == -100.0f)
            shortTermFloorAt = r.end - stop;
        if (momentaryFloorAt != 0)
        {
            ASSERT_EQ (r.momentary, -100.0f) << r.end;
        }
        if (shortTermFloorAt != 0)
        {
            ASSERT_EQ (r.shortTerm, -100.0f) << r.end;
        }
    }
    EXPECT_GT (momentaryFloorAt, 19200u);
    EXPECT_LE (momentaryFloorAt, 19200u + 2400u);
    EXPECT_GT (shortTermFloorAt, 144000u);
    EXPECT_LE (shortTermFloorAt, 144000u + 2400u);
}

// A second prepare at another rate gives the lengths and coefficients of that rate and starts
// afresh: the ring, resized, holds nothing of the loud signal measured before it.
TEST (LoudnessMeter, PreparingAgainAtAnotherRateStartsAfresh)
{
    const struct
    {
        double firstRate, secondRate;
    } cases[] = { { 48000.0, 44100.0 }, { 44100.0, 96000.0 }, { 96000.0, 22050.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.secondRate);
        auto meter = preparedMeter (c.firstRate, 2);
        measureInBlocks (meter, noiseSignal (2, static_cast<std::size_t> (3.5 * c.firstRate), 1.0f, 3), 1024);

        meter.prepare (c.secondRate, 2);
        EXPECT_EQ (meter.getMomentaryLufs(), -100.0f);
        EXPECT_EQ (meter.getShortTermLufs(), -100.0f);

        auto fresh = preparedMeter (c.secondRate, 2);
        EXPECT_EQ (meter.getMomentaryLength(), fresh.getMomentaryLength());
        EXPECT_EQ (meter.getShortTermLength(), fresh.getShortTermLength());
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (const auto& [a, b] :
                 { std::pair (meter.getShelf (ch), fresh.getShelf (ch)), std::pair (meter.getHighPass (ch), fresh.getHighPass (ch)) })
            {
                EXPECT_TRUE (sameBits (a.b0, b.b0) && sameBits (a.b1, b.b1) && sameBits (a.b2, b.b2));
                EXPECT_TRUE (sameBits (a.a1, b.a1) && sameBits (a.a2, b.a2));
                EXPECT_TRUE (a.z1 == 0.0 && a.z2 == 0.0);
            }

        // Quieter than before, and long enough to pass every slot of the new ring.
        const auto quiet = noiseSignal (2, static_cast<std::size_t> (3.2 * c.secondRate), 0.01f, 4);
        const auto again = measureInBlocks (meter, quiet, 1000);
        const auto expected = measureInBlocks (fresh, quiet, 1000);
        for (std::size_t b = 0; b < again.size(); ++b)
        {
            ASSERT_TRUE (sameBits (again[b].momentary, expected[b].momentary)) << again[b].end;
            ASSERT_TRUE (sameBits (again[b].shortTerm, expected[b].shortTerm)) << again[b].end;
        }
    }
}

TEST (LoudnessMeter, EmptyBlockChangesNothing)
{
    const auto signal = noiseSignal (2, 30000, 0.3f, 5);
    auto withEmpty = preparedMeter (44100.0, 2), without = preparedMeter (44100.0, 2);
    const float* none[2] = { nullptr, nullptr };

    for (std::size_t start = 0; start < 30000; start += 3000)
    {
        const float* channels[2] = { signal[0].data() + start, signal[1].data() + start };
        withEmpty.process (channels, 2, 3000);
        without.process (channels, 2, 3000);

        const float momentary = withEmpty.getMomentaryLufs(), shortTerm = withEmpty.getShortTermLufs();
        withEmpty.process (none, 2, 0);
        ASSERT_TRUE (sameBits (withEmpty.getMomentaryLufs(), momentary));
        ASSERT_TRUE (sameBits (withEmpty.getShortTermLufs(), shortTerm));
        ASSERT_TRUE (sameBits (withEmpty.getMomentaryLufs(), without.getMomentaryLufs()));
        ASSERT_TRUE (sameBits (withEmpty.getShortTermLufs(), without.getShortTermLufs()));
    }
}

// Prepared for one channel, the meter runs only channel 0's sections (even when handed two
// channels) and reads what a stereo meter reads with a silent second channel.
TEST (LoudnessMeter, MonoRunsOnlyTheFirstChannelsSections)
{
    const auto left = noiseSignal (1, 20000, 0.5f, 6);
    const auto loudRight = noiseSignal (1, 20000, 1.0f, 7);
    const Signal withLoudRight = { left[0], loudRight[0] };
    const Signal withSilentRight = { left[0], std::vector<float> (20000, 0.0f) };

    auto mono = preparedMeter (48000.0, 1), stereo = preparedMeter (48000.0, 2);
    const auto monoReadings = measureInBlocks (mono, withLoudRight, 512);
    const auto stereoReadings = measureInBlocks (stereo, withSilentRight, 512);

    EXPECT_NE (mono.getShelf (0).z1, 0.0);
    EXPECT_TRUE (mono.getShelf (1).z1 == 0.0 && mono.getShelf (1).z2 == 0.0);
    EXPECT_TRUE (mono.getHighPass (1).z1 == 0.0 && mono.getHighPass (1).z2 == 0.0);
    for (std::size_t b = 0; b < monoReadings.size(); ++b)
    {
        ASSERT_TRUE (sameBits (monoReadings[b].momentary, stereoReadings[b].momentary)) << b;
        ASSERT_TRUE (sameBits (monoReadings[b].shortTerm, stereoReadings[b].shortTerm)) << b;
    }
}

// On finite input the meter is the plain algorithm, bit for bit, whatever the level (tiny,
// subnormal, over full scale, far beyond it), the silences, the block sizes (empty ones included),
// the rate and the channel count, through several turns of the ring, on both instruction paths.
TEST (LoudnessMeter, MatchesThePlainAlgorithmBitForBitOnFiniteInput)
{
    const struct
    {
        double rate;
        std::size_t channels;
        double seconds;
    } cases[] = { { 48000.0, 2, 3.5 }, { 44100.0, 1, 3.5 }, { 96000.0, 2, 3.2 }, { 22050.0, 2, 7.0 }, { 8000.0, 1, 10.0 } };
    const float levels[] = { 0.0f, 3.0e-39f, 1.0e-20f, 1.0e-6f, 0.01f, 0.5f, 1.0f, 4.0f, 1000.0f, 1.0e20f };

    for (const auto instructions : bothInstructionSets)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + instructionSetName (instructions));
            std::mt19937 rng (static_cast<unsigned> (c.rate));
            const auto length = static_cast<std::size_t> (c.seconds * c.rate);

            // Segments of noise or sine at random levels, some of them silent.
            Signal signal (c.channels, std::vector<float> (length));
            std::size_t start = 0;
            while (start < length)
            {
                const auto segment = std::min<std::size_t> (std::uniform_int_distribution<std::size_t> (1, 30000) (rng), length - start);
                const float level = levels[std::uniform_int_distribution<std::size_t> (0, std::size (levels) - 1) (rng)];
                const bool isSine = rng() % 2 == 0;
                const double frequency = std::uniform_real_distribution<double> (20.0, 0.45 * c.rate) (rng);
                std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
                for (std::size_t ch = 0; ch < c.channels; ++ch)
                    for (std::size_t i = start; i < start + segment; ++i)
                        signal[ch][i] =
                            level *
                            (isSine ? static_cast<float> (std::sin (2.0 * pi * frequency * static_cast<double> (i) / c.rate)) : dist (rng));
                start += segment;
            }

            LoudnessMeter meter;
            PlainLoudnessMeter reference;
            meter.prepare (c.rate, c.channels, instructions);
            reference.prepare (c.rate, c.channels);

            std::size_t blockStart = 0;
            while (blockStart < length)
            {
                const auto n = std::min<std::size_t> (std::uniform_int_distribution<std::size_t> (0, 4000) (rng), length - blockStart);
                const float* channels[2] = { signal[0].data() + blockStart, c.channels > 1 ? signal[1].data() + blockStart : nullptr };
                meter.process (channels, c.channels, n);
                reference.process (channels, c.channels, n);
                blockStart += n;

                ASSERT_TRUE (sameBits (meter.getMomentaryLufs(), reference.getMomentaryLufs())) << blockStart;
                ASSERT_TRUE (sameBits (meter.getShortTermLufs(), reference.getShortTermLufs())) << blockStart;
            }
            for (std::size_t ch = 0; ch < c.channels; ++ch)
            {
                EXPECT_TRUE (sameBits (meter.getShelf (ch).z1, reference.shelf[ch].z1) &&
                             sameBits (meter.getShelf (ch).z2, reference.shelf[ch].z2));
                EXPECT_TRUE (sameBits (meter.getHighPass (ch).z1, reference.highPass[ch].z1) &&
                             sameBits (meter.getHighPass (ch).z2, reference.highPass[ch].z2));
            }
        }
}

// A NaN or infinite sample is measured as a silent one, so both readings recover once it has left
// the window; the plain algorithm, once it has met such a sample, reads -100 for good.
TEST (LoudnessMeter, NonFiniteSamplesAreMeasuredAsSilenceAndTheReadingsRecover)
{
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    const double rate = 48000.0;
    const std::size_t length = 5 * 48000, badStart = 24000, badEnd = 24000 + 200;

    for (const float bad : values)
    {
        SCOPED_TRACE (bad);
        const auto clean = noiseSignal (2, length, 0.5f, 8);
        auto poisoned = clean, zeroed = clean;
        for (std::size_t i = badStart; i < badEnd; i += 20)
        {
            poisoned[i % 40 == 0 ? 0 : 1][i] = bad;
            zeroed[i % 40 == 0 ? 0 : 1][i] = 0.0f;
        }

        auto meter = preparedMeter (rate, 2), zeroedMeter = preparedMeter (rate, 2), cleanMeter = preparedMeter (rate, 2);
        PlainLoudnessMeter plain;
        plain.prepare (rate, 2);
        const auto readings = measureInBlocks (meter, poisoned, 480);
        const auto zeroedReadings = measureInBlocks (zeroedMeter, zeroed, 480);
        const auto cleanReadings = measureInBlocks (cleanMeter, clean, 480);
        const auto plainReadings = measureInBlocks (plain, poisoned, 480);

        for (std::size_t b = 0; b < readings.size(); ++b)
        {
            const auto& r = readings[b];
            ASSERT_TRUE (sameBits (r.momentary, zeroedReadings[b].momentary)) << r.end;
            ASSERT_TRUE (sameBits (r.shortTerm, zeroedReadings[b].shortTerm)) << r.end;
            if (r.end >= badEnd + 19200)
            {
                ASSERT_NEAR (r.momentary, cleanReadings[b].momentary, 0.001f) << r.end;
            }
            if (r.end >= badEnd + 144000)
            {
                ASSERT_NEAR (r.shortTerm, cleanReadings[b].shortTerm, 0.001f) << r.end;
            }
        }
        EXPECT_GT (readings.back().momentary, -10.0f);
        EXPECT_EQ (plainReadings.back().momentary, -100.0f);
        EXPECT_EQ (plainReadings.back().shortTerm, -100.0f);
    }
}

// A finite sample near the largest float overflows between the two filter stages. It is measured as
// silence and the filters restart from rest, so the readings stay finite and recover (the plain
// algorithm reads infinity for good), in mono and stereo alike.
TEST (LoudnessMeter, SampleThatOverflowsTheFiltersLeavesTheReadingsFinite)
{
    for (const std::size_t channels : { std::size_t (1), std::size_t (2) })
    {
        SCOPED_TRACE (channels);
        const double rate = 48000.0;
        auto signal = noiseSignal (channels, 5 * 48000, 0.5f, 9);
        const auto clean = signal;
        signal[0][24000] = 3.4e38f;

        auto meter = preparedMeter (rate, channels), cleanMeter = preparedMeter (rate, channels);
        PlainLoudnessMeter plain;
        plain.prepare (rate, channels);
        const auto readings = measureInBlocks (meter, signal, 480);
        const auto cleanReadings = measureInBlocks (cleanMeter, clean, 480);
        const auto plainReadings = measureInBlocks (plain, signal, 480);

        for (std::size_t b = 0; b < readings.size(); ++b)
        {
            ASSERT_TRUE (std::isfinite (readings[b].momentary) && std::isfinite (readings[b].shortTerm)) << readings[b].end;
            if (readings[b].end >= 24000 + 19200 + 4800)
            {
                ASSERT_NEAR (readings[b].momentary, cleanReadings[b].momentary, 0.001f) << readings[b].end;
            }
        }
        EXPECT_FALSE (std::isfinite (plainReadings.back().momentary) && plainReadings.back().momentary > -100.0f);
    }
}
