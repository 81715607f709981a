#include "TruePeakLimiter.h"

#include "LoudnessMeter.h"
#include "WideInstructions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

#if defined(__GNUC__)
    #define VORN_ALWAYS_INLINE __attribute__ ((always_inline))
    // Vectors of 32 bytes pass between functions only where the whole call is compiled for AVX2.
    #pragma GCC diagnostic ignored "-Wpsabi"
#else
    #define VORN_ALWAYS_INLINE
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

constexpr std::size_t maxChannels = TruePeakLimiter::maxChannels;
constexpr std::size_t pipelineLength = TruePeakLimiter::pipelineLength;

float decibelsToGain (float decibels) noexcept { return std::pow (10.0f, decibels / 20.0f); }

/** What one chunk's work reads and changes of a limiter. */
struct ChunkWork
{
    std::size_t lookahead;
    float attackStep, ceiling, releaseCoeff, inputGainTarget;
    float& inputGain;
    float& gain;
    std::array<float, 4>& peakHistory;
    float* lines[maxChannels] {};
    float *inputGains = nullptr, *peaks = nullptr, *targets = nullptr, *gains = nullptr;
};

/** Measures nothing: the limiter alone. */
struct NoMeasure
{
    template <typename Frame>
    void addWithoutGuards (const Frame&) noexcept
    {
    }

    void finish (std::size_t) noexcept {}
};

// ---- Single samples, and the register that carries the gain -----------------------------------
// Lanes holds four floats. The gain's sample-by-sample steps keep their value in its first lane
// (the others stay 0); the baseline chunk work also takes four consecutive samples at once in it.

inline float loadGroup (const float* source, float) noexcept { return *source; }
inline void storeGroup (float* destination, float value) noexcept { *destination = value; }
inline float larger (float a, float b) noexcept { return std::max (a, b); }
inline float smaller (float a, float b) noexcept { return std::min (a, b); }
inline float magnitude (float value) noexcept { return std::abs (value); }
inline float withoutNaN (float value) noexcept { return value == value ? value : 0.0f; }

#if defined(__GNUC__)
using Lanes = float __attribute__ ((vector_size (16)));
using LaneBits = std::uint32_t __attribute__ ((vector_size (16)));

inline Lanes loadGroup (const float* source, Lanes) noexcept
{
    Lanes value;
    std::memcpy (&value, source, sizeof value);
    return value;
}
inline void storeGroup (float* destination, Lanes value) noexcept { std::memcpy (destination, &value, sizeof value); }
    #if defined(__SSE2__)
// std::max (a, b) takes b only where a < b, and std::min (a, b) only where b < a; the SSE
// instructions take their first operand only where it compares greater, or less: the same choice.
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
inline float selectIfGreater (float a, float b, float whenGreater, float otherwise) noexcept { return a > b ? whenGreater : otherwise; }
inline float firstLane (float value) noexcept { return value; }
#endif

// ---- The chunk work with the baseline instructions: four samples at a time ------------------------
namespace baseline
{
using Group = Lanes;
constexpr std::size_t groupSize = sizeof (Group) / sizeof (float);

#include "TruePeakLimiterSteps.inl"
} // namespace baseline

// ---- The chunk work with AVX2: eight samples at a time, and the meter's wide feed ------------------
#if defined(VORN_WIDE_INSTRUCTIONS)
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2")
    #endif
namespace wide
{
using Group = float __attribute__ ((vector_size (32)));
using GroupBits = std::uint32_t __attribute__ ((vector_size (32)));
constexpr std::size_t groupSize = sizeof (Group) / sizeof (float);

inline Group loadGroup (const float* source, Group) noexcept
{
    Group value;
    std::memcpy (&value, source, sizeof value);
    return value;
}
inline void storeGroup (float* destination, Group value) noexcept { std::memcpy (destination, &value, sizeof value); }
// Written as std::max and std::min choose; compiled for AVX2 these are its max and min instructions.
inline Group larger (Group a, Group b) noexcept { return a < b ? b : a; }
inline Group smaller (Group a, Group b) noexcept { return b < a ? b : a; }
inline Group magnitude (Group value) noexcept { return (Group) ((GroupBits) value & 0x7fffffffu); }
inline Group withoutNaN (Group value) noexcept { return value == value ? value : Group {}; }
using ::larger, ::smaller, ::magnitude, ::withoutNaN, ::loadGroup, ::storeGroup, ::selectIfGreater, ::firstLane;

    #include "TruePeakLimiterSteps.inl"
} // namespace wide
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
#endif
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
        line.assign (lookahead + lineRoom, 0.0f);
    lineStart = 0;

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

    wideInstructions = WideInstructions::available();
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
    ChunkWork work { lookahead, attackStep, ceiling, releaseCoeff, inputGainTarget, inputGain, gain, peakHistory };
    work.inputGains = inputGains.data();
    work.peaks = peaks.data();
    work.targets = targets.data();
    work.gains = gains.data();

    for (std::size_t start = 0; start < numSamples; start += chunkLength)
    {
        float* chunk[maxChannels] {};
        for (std::size_t ch = 0; ch < m; ++ch)
            chunk[ch] = channels[ch] + start;
        const auto n = std::min (chunkLength, numSamples - start);

        // The chunk's gained samples go in behind the L held ones. When the line has no room left
        // for them, the held samples move to its front first.
        if (lineStart + lookahead + n > delay[0].size())
        {
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                std::memmove (delay[ch].data(), delay[ch].data() + lineStart, lookahead * sizeof (float));
            lineStart = 0;
        }
        work.lines[0] = delay[0].data() + lineStart;
        work.lines[1] = delay[1].data() + lineStart;

#if defined(VORN_WIDE_INSTRUCTIONS)
        if (wideInstructions && n >= LoudnessMeter::WideFeed::startingFrames)
        {
            // Two channels are measured with both filter stages in one register.
            using WideMeasure = std::conditional_t<std::is_same_v<Measure, LoudnessMeter::Feed<2>>, LoudnessMeter::WideFeed, Measure>;
            wide::processChunk<m, WideMeasure> (work, chunk, n, meter);
        }
        else
#endif
            baseline::processChunk<m, Measure> (work, chunk, n, meter);

        // The newest L gained samples of each processed line are now the held ones, n samples
        // further on. A line this block does not process keeps its samples in the order a ring
        // would: the next sample to read it comes n samples later.
        if constexpr (m < maxChannels)
            for (std::size_t ch = m; ch < numChannels; ++ch)
            {
                float* const held = work.lines[ch];
                std::rotate (held, held + n % lookahead, held + lookahead);
                std::memmove (held + n, held, lookahead * sizeof (float));
            }
        lineStart += n;
    }
}
