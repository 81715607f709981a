#include "TruePeakLimiter.h"

#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif


namespace
{
// One-pole glide of the input gain: a time constant of 500 samples at any rate.
constexpr float inputGainGlide = 0.002f;

// The lookahead is 2 ms, but never shorter than 8 samples.
constexpr double lookaheadSeconds = 0.002;
constexpr double minimumLookahead = 8.0;

// The estimate for a sample needs the three peaks before it: the newest three of the previous
// chunk are held in front of the current chunk's peaks.
constexpr std::size_t heldPeaks = 3;

float decibelsToGain (float decibels) noexcept { return std::pow (10.0f, decibels / 20.0f); }

// ---- One sample, or four consecutive samples at once ----------------------------------------------
// The per-sample steps below are written once for a single float and for Lanes, four consecutive
// samples in one register. Each lane takes exactly a single sample's arithmetic; the helpers give
// the lanes the meaning of the scalar functions they stand for, NaNs and signed zeros included.

inline float loadSample (const float* source, float) noexcept { return *source; }
inline void storeSample (float* destination, float value) noexcept { *destination = value; }
inline float larger (float a, float b) noexcept { return std::max (a, b); }
inline float smaller (float a, float b) noexcept { return std::min (a, b); }
inline float magnitude (float value) noexcept { return std::abs (value); }
inline float selectIfGreater (float a, float b, float whenGreater, float otherwise) noexcept { return a > b ? whenGreater : otherwise; }
inline float withoutNaN (float value) noexcept { return value == value ? value : 0.0f; }
inline float firstLane (float value) noexcept { return value; }

#if defined(__GNUC__)
using Lanes = float __attribute__ ((vector_size (16)));
using LaneBits = std::uint32_t __attribute__ ((vector_size (16)));
constexpr std::size_t laneCount = 4;

inline Lanes loadSample (const float* source, Lanes) noexcept
{
    Lanes value;
    std::memcpy (&value, source, sizeof value);
    return value;
}
inline void storeSample (float* destination, Lanes value) noexcept { std::memcpy (destination, &value, sizeof value); }
// std::max (a, b) takes b only where a < b; std::min (a, b) only where b < a. (The SSE instructions
// take their second operand unless the first compares greater, or less: the same choice.)
    #if defined(__SSE2__)
inline Lanes larger (Lanes a, Lanes b) noexcept { return _mm_max_ps (b, a); }
inline Lanes smaller (Lanes a, Lanes b) noexcept { return _mm_min_ps (b, a); }
    #else
inline Lanes larger (Lanes a, Lanes b) noexcept { return a < b ? b : a; }
inline Lanes smaller (Lanes a, Lanes b) noexcept { return b < a ? b : a; }
    #endif
// std::abs clears the sign bit.
inline Lanes magnitude (Lanes value) noexcept { return (Lanes) ((LaneBits) value & 0x7fffffffu); }
// whenGreater where a > b, else otherwise (a NaN compares false), chosen by mask, not by branch.
inline Lanes selectIfGreater (Lanes a, Lanes b, Lanes whenGreater, Lanes otherwise) noexcept { return a > b ? whenGreater : otherwise; }
inline Lanes withoutNaN (Lanes value) noexcept { return value == value ? value : Lanes {}; }
inline float firstLane (Lanes value) noexcept { return value[0]; }
#else
using Lanes = float;
constexpr std::size_t laneCount = 1;
#endif

/** Step 2 for one sample (or four): applies the input gain to each channel's sample, stores the
    gained sample into the channel's delay line and returns the linked peak over the channels. */
template <std::size_t channelCount, typename Value>
inline Value gainAndPeak (float* const* input, float* const* lines, std::size_t k, Value inputGain) noexcept
{
    Value peak {};
    for (std::size_t ch = 0; ch < channelCount; ++ch)
    {
        const Value gained = loadSample (input[ch] + k, Value {}) * inputGain;
        storeSample (lines[ch] + k, gained);
        peak = larger (magnitude (gained), peak);
    }
    return peak;
}

// The Catmull-Rom cubic through y0..y3, evaluated between y1 and y2 at t (with t2 = t * t and
// t3 = t * t * t exact), from its three difference terms: d1 = y2 - y0,
// d2 = 2 * y0 - 5 * y1 + 4 * y2 - y3 and d3 = -y0 + 3 * y1 - 3 * y2 + y3. The terms are shared by
// the three evaluations; the order of operations is part of the result.
template <typename Value>
inline Value catmullRom (Value y1, Value d1, Value d2, Value d3, float t, float t2, float t3) noexcept
{
    return 0.5f * (2.0f * y1 + d1 * t + d2 * t2 + d3 * t3);
}

/** Steps 4 and 5 for one sample (or four) whose peak history is y0..y3: the true-peak estimate
    between y1 and y2, and the gain that brings it down to the ceiling. */
template <typename Value>
inline Value gainTarget (Value y0, Value y1, Value y2, Value y3, Value ceiling, Value one) noexcept
{
    // True-peak estimate between the two middle history values, at three quarter points.
    const Value d1 = y2 - y0;
    const Value d2 = 2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3;
    const Value d3 = -y0 + 3.0f * y1 - 3.0f * y2 + y3;
    const Value p1 = magnitude (catmullRom (y1, d1, d2, d3, 0.25f, 0.0625f, 0.015625f));
    const Value p2 = magnitude (catmullRom (y1, d1, d2, d3, 0.5f, 0.25f, 0.125f));
    const Value p3 = magnitude (catmullRom (y1, d1, d2, d3, 0.75f, 0.5625f, 0.421875f));

    // The largest of y1, y2, p1, p2, p3, taken left to right (the first of equals is kept).
    const Value truePeak = larger (larger (larger (larger (y1, y2), p1), p2), p3);

    // The gain that brings the estimate down to the ceiling, or 1 when it is at or below it (a
    // NaN estimate asks for no reduction either). The quotient is below 1 exactly when the
    // estimate is above the ceiling, so taking the smaller of the two decides without a branch.
    return smaller (one, ceiling / truePeak);
}

/** Step 7's clamp of a gained sample (or four) to the ceiling. A NaN from the input (or an
    infinite sample met by a zero gain) leaves as silence, so that the host and the meter never
    receive it; finite input never lands there. */
template <typename Value>
inline Value limited (Value sample, float ceiling) noexcept
{
    sample = smaller (sample, Value {} + ceiling);
    sample = larger (sample, -(Value {} + ceiling));
    return withoutNaN (sample);
}

/** Sample k of each channel, as one frame. */
template <std::size_t channelCount>
inline std::array<float, channelCount> frameAt (float* const* channels, std::size_t k) noexcept
{
    std::array<float, channelCount> frame {};
    for (std::size_t ch = 0; ch < channelCount; ++ch)
        frame[ch] = channels[ch][k];
    return frame;
}

/** Measures nothing: the limiter alone. */
struct NoMeasure
{
    template <typename Frame>
    void addWithinFullScale (const Frame&) noexcept
    {
    }

    void finish (std::size_t) noexcept {}
};
} // namespace

std::size_t TruePeakLimiter::lookaheadForRate (double rate) noexcept
{
    return static_cast<std::size_t> (std::max (lookaheadSeconds * rate, minimumLookahead));
}

void TruePeakLimiter::prepare (double newSampleRate, std::size_t newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp<std::size_t> (newNumChannels, 1, maxChannels);
    lookahead = lookaheadForRate (sampleRate);
    attackStep = 1.0f / static_cast<float> (lookahead);

    for (auto& line : delay)
        line.assign (lookahead + chunkLength, 0.0f);

    gain = 1.0f;
    inputGain = 1.0f;
    inputGainTarget = 1.0f;
    peakHistory.fill (0.0f);

    // The release coefficient depends on the rate, and the input gain target was just reset: the
    // next setParameters works everything out afresh.
    lastCeilingDb = lastReleaseMs = lastGainDb = std::numeric_limits<float>::quiet_NaN();

    inputGains.assign (chunkLength, 0.0f);
    peaks.assign (heldPeaks + chunkLength, 0.0f);
    targets.assign (chunkLength, 0.0f);
    gains.assign (chunkLength, 0.0f);
}

void TruePeakLimiter::setParameters (float ceilingDb, float releaseMs, float gainDb) noexcept
{
    // Called for every block; the conversions are worked out again only when a setting has moved.
    if (ceilingDb != lastCeilingDb)
    {
        ceiling = decibelsToGain (ceilingDb);
        lastCeilingDb = ceilingDb;
    }

    if (releaseMs != lastReleaseMs)
    {
        // The time constant in samples is formed in double precision; quotient and exponential in single.
        const auto releaseSamples = static_cast<float> (static_cast<double> (std::max (releaseMs, 1.0f)) * 0.001 * sampleRate);
        releaseCoeff = std::exp (-1.0f / releaseSamples);
        lastReleaseMs = releaseMs;
    }

    if (gainDb != lastGainDb)
    {
        inputGainTarget = decibelsToGain (gainDb);
        lastGainDb = gainDb;
    }
}

void TruePeakLimiter::process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept
{
    // The channel count is fixed for the whole block, so the per-sample loops are unrolled for it.
    switch (std::min (numChannelsToProcess, numChannels))
    {
    case 1: processChannels<1, NoMeasure> (channels, numSamples, nullptr); break;
    case 2: processChannels<2, NoMeasure> (channels, numSamples, nullptr); break;
    default: processChannels<0, NoMeasure> (channels, numSamples, nullptr); break;
    }
}

void TruePeakLimiter::process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples,
                               LoudnessMeter& meter) noexcept
{
    const auto limited = std::min (numChannelsToProcess, numChannels);
    const auto measured = std::min (numChannelsToProcess, meter.getNumChannels());

    // The meter measures the channels the limiter produced, whose samples are finite and within the
    // ceiling; with any other channels, or a ceiling above full scale, it takes the two passes.
    if (measured != limited || meter.getShortTermLength() == 0 || ! (ceiling <= 1.0f))
    {
        process (channels, numChannelsToProcess, numSamples);
        meter.process (channels, measured, numSamples);
        return;
    }

    switch (limited)
    {
    case 1: processChannels<1, LoudnessMeter::Feed<1>> (channels, numSamples, &meter); break;
    case 2: processChannels<2, LoudnessMeter::Feed<2>> (channels, numSamples, &meter); break;
    default: processChannels<0, LoudnessMeter::Feed<0>> (channels, numSamples, &meter); break;
    }
}

template <std::size_t m, typename Measure>
void TruePeakLimiter::processChannels (float* const* channels, std::size_t numSamples, LoudnessMeter* meter) noexcept
{
    for (std::size_t start = 0; start < numSamples; start += chunkLength)
    {
        float* chunk[maxChannels] {};
        for (std::size_t ch = 0; ch < m; ++ch)
            chunk[ch] = channels[ch] + start;

        processChunk<m, Measure> (chunk, std::min (chunkLength, numSamples - start), meter);
    }
}

template <std::size_t m, typename Measure>
void TruePeakLimiter::processChunk (float* const* channels, std::size_t n, LoudnessMeter* meter) noexcept
{
    if (n == 0)
        return;

    const std::size_t held = lookahead;
    float* const lines[maxChannels] = { delay[0].data(), delay[1].data() };
    float* const entering[maxChannels] = { lines[0] + held, lines[1] + held };
    float* const glideGains = inputGains.data();
    float* const peak = peaks.data() + heldPeaks; // peak[k] for sample k; peak[-3] to peak[-1] held
    float* const target = targets.data();

    // Step 1, the input gain of each sample. Once the glide has settled (a step no longer changes
    // it), it stays where it is until the next block can move its target.
    {
        const float glideTarget = inputGainTarget;
        float glide = inputGain;
        if (glide + (glideTarget - glide) * inputGainGlide == glide)
            std::fill (glideGains, glideGains + n, glide);
        else
            for (std::size_t k = 0; k < n; ++k)
                glideGains[k] = glide = glide + (glideTarget - glide) * inputGainGlide;
        inputGain = glide;
    }

    // Steps 2 and 3: the gained samples go into the delay lines behind the held ones, and the
    // linked peaks behind the newest three of the history.
    peak[-3] = peakHistory[1];
    peak[-2] = peakHistory[2];
    peak[-1] = peakHistory[3];
    std::size_t k = 0;
    for (; k + laneCount <= n; k += laneCount)
        storeSample (peak + k, gainAndPeak<m> (channels, entering, k, loadSample (glideGains + k, Lanes {})));
    for (; k < n; ++k)
        peak[k] = gainAndPeak<m> (channels, entering, k, glideGains[k]);
    peakHistory = { peak[n - 4], peak[n - 3], peak[n - 2], peak[n - 1] };

    // Steps 4 and 5 for every sample. The last group may reach up to three samples past the
    // chunk into work space that holds earlier peaks; those targets are never used.
    {
        const Lanes limit = Lanes {} + ceiling, one = Lanes {} + 1.0f;
        for (k = 0; k < n; k += laneCount)
            storeSample (target + k, gainTarget (loadSample (peak + k - 3, Lanes {}), loadSample (peak + k - 2, Lanes {}),
                                                 loadSample (peak + k - 1, Lanes {}), loadSample (peak + k, Lanes {}), limit, one));
    }

    // Steps 6 and 7. The gain follows its own previous value, so it is stepped one sample at a
    // time; the meter, if any, follows its own filter states likewise. The chunk is cut into
    // stretches of pipelineLength samples: while the gain steps through one stretch, the meter
    // measures the stretch before it, whose output is already complete, so that the two chains of
    // dependent operations overlap. Applying the gains to the delayed samples needs no order and
    // goes four samples at a time once a stretch's gains are known.
    {
        auto measure = [meter]
        {
            if constexpr (std::is_same_v<Measure, NoMeasure>)
                return NoMeasure {};
            else
                return Measure (*meter);
        }();

        // The gain is carried in the first lane of a register whose other lanes stay 0, which
        // lets the choice between attack and release be a lane mask rather than a branch that
        // the signal would defeat.
        const Lanes step = Lanes {} + attackStep, release = Lanes {} + releaseCoeff;
        Lanes currentGain { gain };
        float* const gainOf = gains.data();
        float* out[maxChannels] {};
        for (std::size_t ch = 0; ch < m; ++ch)
            out[ch] = channels[ch];

        // Steps 6 for samples [begin, end), and measures the finished output frames from
        // measuredBegin on, one for each sample stepped.
        const auto stepGains = [&] (std::size_t begin, std::size_t end, std::size_t measuredBegin, bool measuring)
        {
            for (std::size_t i = begin, j = measuredBegin; i < end; ++i, ++j)
            {
                // Linear attack, never below the target; otherwise exponential release towards it.
                const Lanes t { target[i] };
                const Lanes attacked = larger (currentGain - step, t);
                const Lanes released = t - (t - currentGain) * release;
                currentGain = selectIfGreater (currentGain, t, attacked, released);
                gainOf[i] = firstLane (currentGain);

                if (measuring)
                    measure.addWithinFullScale (frameAt<m> (out, j));
            }
        };
        const auto measureFrames = [&] (std::size_t begin, std::size_t end)
        {
            for (std::size_t j = begin; j < end; ++j)
                measure.addWithinFullScale (frameAt<m> (out, j));
        };
        // Step 7 for samples [begin, end).
        const auto applyGains = [&] (std::size_t begin, std::size_t end)
        {
            for (std::size_t ch = 0; ch < m; ++ch)
            {
                std::size_t i = begin;
                for (; i + laneCount <= end; i += laneCount)
                    storeSample (out[ch] + i, limited (loadSample (lines[ch] + i, Lanes {}) * loadSample (gainOf + i, Lanes {}), ceiling));
                for (; i < end; ++i)
                    out[ch][i] = limited (lines[ch][i] * gainOf[i], ceiling);
            }
        };

        std::size_t begin = 0, end = std::min (n, pipelineLength);
        stepGains (begin, end, 0, false);
        applyGains (begin, end);
        while (end < n)
        {
            const std::size_t previous = begin;
            begin = end;
            end = std::min (n, begin + pipelineLength);
            stepGains (begin, end, previous, true);
            measureFrames (previous + (end - begin), begin); // the rest of a longer previous stretch
            applyGains (begin, end);
        }
        measureFrames (begin, end);

        gain = firstLane (currentGain);
        measure.finish (n);
    }

    // The newest L gained samples move to the front of each line for the next chunk. A line this
    // block does not process keeps its samples, which the next sample to read it reaches n
    // samples further on.
    for (std::size_t ch = 0; ch < m; ++ch)
        std::memmove (lines[ch], lines[ch] + n, held * sizeof (float));
    if constexpr (m < maxChannels)
        for (std::size_t ch = m; ch < numChannels; ++ch)
            std::rotate (lines[ch], lines[ch] + n % held, lines[ch] + held);
}
