// The loudness meter against an independent implementation of ITU-R BS.1770 (libebur128).
//
// VORN's meter has its own K-weighting filters (a cookbook high shelf and a Q = 0.5 high-pass)
// where the standard has its own pair, so the two do not read the same. What must hold is that
// they differ by exactly the difference of the two filter chains' power responses: for a steady
// sine at f, (ours - libebur128) = (our chain at f - the standard chain at f), and on broadband
// noise the difference stays within the range of that response difference. A wrong window length,
// channel sum, offset or filter order shows up at once.
//
// The standard chain's response comes from its coefficients: at 48 kHz the ones printed in the
// standard; at other rates derived from the standard's analogue prototype by the bilinear
// transform, the way libebur128 derives its own for any rate (checked against the printed ones
// at 48 kHz below).

#include "LoudnessMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>; // [channel][sample]

constexpr double pi = 3.14159265358979323846;

struct Chain
{
    Biquad first, second;
};

Biquad section (double b0, double b1, double b2, double a1, double a2)
{
    Biquad s;
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b2;
    s.a1 = a1;
    s.a2 = a2;
    return s;
}

// The pre-filter and the RLB high-pass at 48 kHz as printed in BS.1770.
Chain standardChainAt48k()
{
    return { section (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585),
             section (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621) };
}

// The same two stages from the standard's analogue prototype (shelf at 1681.97 Hz with its gain,
// Q and shelf-midpoint exponent; high-pass at 38.135 Hz), mapped to the rate by the bilinear
// transform with prewarping at the corner.
Chain standardChainDerived (double rate)
{
    const double shelfFrequency = 1681.974450955533, shelfGainDb = 3.999843853973347, shelfQ = 0.7071752369554196;
    double k = std::tan (pi * shelfFrequency / rate);
    const double vh = std::pow (10.0, shelfGainDb / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    const double a0 = 1.0 + k / shelfQ + k * k;
    const auto shelf = section ((vh + vb * k / shelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / shelfQ + k * k) / a0,
                                2.0 * (k * k - 1.0) / a0, (1.0 - k / shelfQ + k * k) / a0);

    const double highPassFrequency = 38.13547087602444, highPassQ = 0.5003270373238773;
    k = std::tan (pi * highPassFrequency / rate);
    const double d = 1.0 + k / highPassQ + k * k;
    const auto highPass = section (1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / d, (1.0 - k / highPassQ + k * k) / d);
    return { shelf, highPass };
}

Chain standardChain (double rate) { return rate == 48000.0 ? standardChainAt48k() : standardChainDerived (rate); }

Chain ourChain (double rate)
{
    LoudnessMeter meter;
    meter.prepare (rate, 1);
    return { meter.getShelf (0), meter.getHighPass (0) };
}

double powerGain (const Biquad& s, double frequency, double rate)
{
    const auto z = std::polar (1.0, -2.0 * pi * frequency / rate); // z^-1 on the unit circle
    return std::norm ((s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z));
}

double powerGain (const Chain& chain, double frequency, double rate)
{
    return powerGain (chain.first, frequency, rate) * powerGain (chain.second, frequency, rate);
}

double decibels (double power) { return 10.0 * std::log10 (power); }

// Predicted (ours - standard) for one sine per channel: frequency and amplitude of each.
double predictedSineDifference (const std::vector<std::pair<double, double>>& sines, double rate)
{
    const auto ours = ourChain (rate), standard = standardChain (rate);
    double ourPower = 0.0, standardPower = 0.0;
    for (const auto& [frequency, amplitude] : sines)
    {
        ourPower += amplitude * amplitude / 2.0 * powerGain (ours, frequency, rate);
        standardPower += amplitude * amplitude / 2.0 * powerGain (standard, frequency, rate);
    }
    return decibels (ourPower) - decibels (standardPower);
}

struct BroadbandPrediction
{
    double flat;            // (ours - standard) for a flat spectrum: the ratio of the mean power gains
    double lowest, highest; // the range of the per-frequency difference over the band
};

BroadbandPrediction predictedNoiseDifference (double rate)
{
    const auto ours = ourChain (rate), standard = standardChain (rate);
    const int points = 200000;
    double ourSum = 0.0, standardSum = 0.0;
    BroadbandPrediction p { 0.0, 1e9, -1e9 };
    for (int i = 0; i < points; ++i)
    {
        const double frequency = (i + 0.5) / points * rate / 2.0; // midpoints over 0 to the Nyquist frequency
        const double o = powerGain (ours, frequency, rate), s = powerGain (standard, frequency, rate);
        ourSum += o;
        standardSum += s;
        p.lowest = std::min (p.lowest, decibels (o) - decibels (s));
        p.highest = std::max (p.highest, decibels (o) - decibels (s));
    }
    p.flat = decibels (ourSum) - decibels (standardSum);
    return p;
}

/** libebur128 in momentary and short-term mode, fed the same float signal. */
class Libebur128
{
public:
    Libebur128 (std::size_t channels, double rate) :
        state (ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate), EBUR128_MODE_S))
    {
    }

    ~Libebur128() { ebur128_destroy (&state); }

    void add (const Signal& signal)
    {
        const auto channels = signal.size(), length = signal[0].size();
        std::vector<float> interleaved (channels * length);
        for (std::size_t i = 0; i < length; ++i)
            for (std::size_t ch = 0; ch < channels; ++ch)
                interleaved[i * channels + ch] = signal[ch][i];
        ebur128_add_frames_float (state, interleaved.data(), length);
    }

    double momentary() const
    {
        double value = 0.0;
        ebur128_loudness_momentary (state, &value);
        return value;
    }

    double shortTerm() const
    {
        double value = 0.0;
        ebur128_loudness_shortterm (state, &value);
        return value;
    }

    Libebur128 (const Libebur128&) = delete;
    Libebur128& operator= (const Libebur128&) = delete;

private:
    ebur128_state* state;
};

struct Readings
{
    double ourMomentary, ourShortTerm, referenceMomentary, referenceShortTerm;
};

Readings measureBoth (const Signal& signal, double rate)
{
    LoudnessMeter meter;
    meter.prepare (rate, signal.size());
    const std::size_t block = 4096;
    for (std::size_t start = 0; start < signal[0].size(); start += block)
    {
        const auto n = std::min (block, signal[0].size() - start);
        const float* channels[2] = { signal[0].data() + start, signal.size() > 1 ? signal[1].data() + start : nullptr };
        meter.process (channels, signal.size(), n);
    }

    Libebur128 reference (signal.size(), rate);
    reference.add (signal);
    return { meter.getMomentaryLufs(), meter.getShortTermLufs(), reference.momentary(), reference.shortTerm() };
}

// Sines of whole multiples of 5 Hz complete whole cycles in both the 0.4 s and the 3 s window,
// so each window's mean square is exact and only the filters decide the reading.
Signal sines (const std::vector<std::pair<double, double>>& perChannel, double rate, double seconds)
{
    const auto length = static_cast<std::size_t> (seconds * rate);
    Signal s (perChannel.size(), std::vector<float> (length));
    for (std::size_t ch = 0; ch < perChannel.size(); ++ch)
    {
        const auto [frequency, amplitude] = perChannel[ch];
        for (std::size_t i = 0; i < length; ++i)
            s[ch][i] = static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (i) / rate));
    }
    return s;
}

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
} // namespace

TEST (LoudnessReference, StandardFilterDerivedFromItsPrototypeMatchesThePrintedOneAt48k)
{
    const auto printed = standardChainAt48k(), derived = standardChainDerived (48000.0);
    for (const auto& [p, d] : { std::pair (printed.first, derived.first), std::pair (printed.second, derived.second) })
    {
        EXPECT_NEAR (d.b0, p.b0, 1e-13);
        EXPECT_NEAR (d.b1, p.b1, 1e-13);
        EXPECT_NEAR (d.b2, p.b2, 1e-13);
        EXPECT_NEAR (d.a1, p.a1, 1e-13);
        EXPECT_NEAR (d.a2, p.a2, 1e-13);
    }
    // The standard's own figure: a full-scale 997 Hz sine on one channel reads -3.01 LUFS.
    EXPECT_NEAR (decibels (0.5 * powerGain (printed, 997.0, 48000.0)) - 0.691, -3.01, 0.005);
}

TEST (LoudnessReference, SteadySineDiffersByTheDifferenceOfTheFilterResponses)
{
    const double frequencies[] = { 20.0, 40.0, 100.0, 250.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 15000.0, 20000.0 };
    const double tolerance = 1e-5; // dB; the two meters agree to about 6e-7 dB

    for (const double rate : rates)
    {
        std::printf ("rate %.0f Hz: frequency, ours - libebur128 (momentary, short-term), predicted, in dB\n", rate);
        for (const double frequency : frequencies)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << frequency << " Hz");
            const auto r = measureBoth (sines ({ { frequency, 0.5 } }, rate, 3.5), rate);
            const double predicted = predictedSineDifference ({ { frequency, 0.5 } }, rate);
            std::printf ("  %7.0f  %+.5f  %+.5f  %+.5f\n", frequency, r.ourMomentary - r.referenceMomentary,
                         r.ourShortTerm - r.referenceShortTerm, predicted);
            EXPECT_NEAR (r.ourMomentary - r.referenceMomentary, predicted, tolerance);
            EXPECT_NEAR (r.ourShortTerm - r.referenceShortTerm, predicted, tolerance);
        }
    }
}

// A 1 kHz sine whose level steps at whole cycles: read every 50 ms, each window holds a different
// mix of levels, and the difference stays that of the responses at 1 kHz only if both meters
// average the same 0.4 s and 3 s of samples. The steps are moderate (at most 9 dB), because the
// two filter chains ring differently after a step, and that would show against a quiet window.
TEST (LoudnessReference, LevelStepsAreAveragedOverTheSameWindows)
{
    const struct
    {
        double from, level; // seconds, amplitude
    } steps[] = { { 0.0, 0.5 }, { 1.0, 0.25 }, { 1.3, 0.5 }, { 2.0, 0.2 }, { 3.2, 0.7 }, { 3.9, 0.3 } };
    const double seconds = 4.5;

    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        const auto length = static_cast<std::size_t> (seconds * rate);
        Signal signal (1, std::vector<float> (length));
        for (std::size_t i = 0; i < length; ++i)
        {
            const double t = static_cast<double> (i) / rate;
            double level = 0.0;
            for (const auto& step : steps)
                level = t >= step.from ? step.level : level;
            signal[0][i] = static_cast<float> (level * std::sin (2.0 * pi * 1000.0 * t));
        }

        LoudnessMeter meter;
        meter.prepare (rate, 1);
        Libebur128 reference (1, rate);
        const double predicted = predictedSineDifference ({ { 1000.0, 1.0 } }, rate);
        const auto block = static_cast<std::size_t> (0.05 * rate);
        double largestError = 0.0;
        for (std::size_t start = 0; start + block <= length; start += block)
        {
            const float* channels[1] = { signal[0].data() + start };
            meter.process (channels, 1, block);
            reference.add ({ std::vector<float> (signal[0].begin() + static_cast<std::ptrdiff_t> (start),
                                                 signal[0].begin() + static_cast<std::ptrdiff_t> (start + block)) });
            const auto end = start + block;
            if (end >= meter.getMomentaryLength())
            {
                const double error = meter.getMomentaryLufs() - reference.momentary() - predicted;
                largestError = std::max (largestError, std::abs (error));
                ASSERT_NEAR (error, 0.0, 0.002) << "momentary at " << end;
            }
            if (end >= meter.getShortTermLength())
            {
                const double error = meter.getShortTermLufs() - reference.shortTerm() - predicted;
                largestError = std::max (largestError, std::abs (error));
                ASSERT_NEAR (error, 0.0, 0.002) << "short-term at " << end;
            }
        }
        std::printf ("rate %.0f Hz, stepped 1 kHz sine: largest deviation from the predicted %+.5f dB is %.2e dB\n", rate, predicted,
                     largestError);
    }
}

// Two channels, each with its own sine and level: the channels' energies add with weight 1.
TEST (LoudnessReference, StereoSinesDifferByTheDifferenceOfTheFilterResponses)
{
    const std::vector<std::pair<double, double>> perChannel = { { 1000.0, 0.5 }, { 6000.0, 0.25 } };
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        const auto r = measureBoth (sines (perChannel, rate, 3.5), rate);
        const double predicted = predictedSineDifference (perChannel, rate);
        std::printf ("rate %.0f Hz, stereo 1 kHz and 6 kHz: ours - libebur128 %+.5f (momentary) %+.5f (short-term), predicted %+.5f dB\n",
                     rate, r.ourMomentary - r.referenceMomentary, r.ourShortTerm - r.referenceShortTerm, predicted);
        EXPECT_NEAR (r.ourMomentary - r.referenceMomentary, predicted, 1e-5);
        EXPECT_NEAR (r.ourShortTerm - r.referenceShortTerm, predicted, 1e-5);
    }
}

// White noise on two channels: the difference lies within the range of the per-frequency
// response difference, and close to the ratio of the chains' mean power gains.
TEST (LoudnessReference, WhiteNoiseDiffersWithinTheSpreadOfTheResponses)
{
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        std::mt19937 rng (static_cast<unsigned> (rate));
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        Signal noise (2, std::vector<float> (static_cast<std::size_t> (3.5 * rate)));
        for (auto& channel : noise)
            for (auto& x : channel)
                x = dist (rng);

        const auto r = measureBoth (noise, rate);
        const auto p = predictedNoiseDifference (rate);
        std::printf ("rate %.0f Hz, white noise: ours - libebur128 %+.5f (momentary) %+.5f (short-term); flat-spectrum prediction "
                     "%+.5f, per-frequency range %+.3f to %+.3f dB\n",
                     rate, r.ourMomentary - r.referenceMomentary, r.ourShortTerm - r.referenceShortTerm, p.flat, p.lowest, p.highest);

        for (const double difference : { r.ourMomentary - r.referenceMomentary, r.ourShortTerm - r.referenceShortTerm })
        {
            EXPECT_GE (difference, p.lowest);
            EXPECT_LE (difference, p.highest);
            // The noise itself moves the difference by a few 1e-4 dB around the flat-spectrum figure.
            EXPECT_NEAR (difference, p.flat, 0.002);
        }
    }
}
