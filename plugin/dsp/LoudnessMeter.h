#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

#if defined(__GNUC__) && defined(__x86_64__)
    #include <immintrin.h>
    // Code that uses AVX2 instructions, for processors that have them (see WideInstructions):
    // compiled into the caller, itself compiled for them.
    #define VORN_WIDE_INSTRUCTIONS __attribute__ ((always_inline, target ("avx2"))) inline
#endif

/** One second-order filter section in transposed direct form II, in double precision.
    Coefficients are normalised by a0; a freshly constructed section passes its input unchanged. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    /** Advances the section by one sample; the output leaves as a 32-bit float. */
    float process (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + z1;
        z1 = (b1 * x - a1 * y) + z2;
        z2 = b2 * x - a2 * y;
        return static_cast<float> (y);
    }
};

/** K-weighted loudness of one or two channels over a sliding 0.4 s (momentary) and 3 s
    (short-term) window, in LUFS.

    Each channel runs through a high shelf at 1681.97 Hz (+4 dB) and a high-pass at 38.135 Hz;
    the squared outputs of all channels are summed per sample into a ring that holds the
    short-term window, and two running sums follow the ring. There is no gating.
*/
class LoudnessMeter
{
public:
    static constexpr std::size_t maxChannels = 2;

    /** The reading for silence, an empty window or a mean square at or below the floor. */
    static constexpr float silenceLufs = -100.0f;

    /** Computes the filter coefficients for the rate, sizes the ring for the short-term window
        and clears the filters, the ring and both running sums. */
    void prepare (double newSampleRate, std::size_t newNumChannels);

    /** Filters and accumulates samples 0 to numSamples-1 of channels 0 to numChannelsToProcess-1
        (at most the prepared channel count). */
    void process (const float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept;

    /** The per-sample work of process() for a caller that produces the samples one frame at a time
        in a loop of its own (the limiter's output stage, so that both run in one pass). The filter
        states, running sums and ring positions are copied in at construction, where the compiler
        can keep them in registers, and written back by finish(). Frames added through a Feed are
        measured exactly as process() would measure them. */
    template <std::size_t channelCount>
    class Feed;

#if defined(VORN_WIDE_INSTRUCTIONS)
    class WideFeed;
#endif

    /** Loudness over the last 0.4 s, or over the samples since the prepare while fewer have come. */
    float getMomentaryLufs() const noexcept;

    /** Loudness over the last 3 s, or over the samples since the prepare while fewer have come. */
    float getShortTermLufs() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    std::size_t getNumChannels() const noexcept { return numChannels; }
    std::size_t getMomentaryLength() const noexcept { return momentaryLength; }
    std::size_t getShortTermLength() const noexcept { return shortTermLength; }
    const Biquad& getShelf (std::size_t channel) const noexcept { return shelf[channel]; }
    const Biquad& getHighPass (std::size_t channel) const noexcept { return highPass[channel]; }

private:
    template <std::size_t channelCount>
    void processChannels (const float* const* channels, std::size_t numSamples) noexcept;

#if defined(VORN_WIDE_INSTRUCTIONS)
    // Two channels measured with the wide feed (AVX2), for samples that none of the guards against
    // non-finite and overflowing samples could act on.
    bool canMeasureWide (const float* const* channels, std::size_t numSamples) const noexcept;
    void measureWide (const float* const* channels, std::size_t numSamples) noexcept;
#endif

    // A NaN or infinite sample is measured as silence: let in, it would stay in the filter states
    // and the running sums until the next prepare. Finite samples pass unchanged.
    static float measurable (float sample) noexcept { return std::isfinite (sample) ? sample : 0.0f; }

    struct Windows;

    double sampleRate = 48000.0;
    std::size_t numChannels = 2;
    std::array<Biquad, maxChannels> shelf;
    std::array<Biquad, maxChannels> highPass;
    std::vector<double> history; // per-sample energies, one slot per sample of the short-term window
    std::size_t momentaryLength = 0;
    std::size_t shortTermLength = 0;
    std::size_t writeIndex = 0;
    std::size_t leavingIndex = 0; // the slot written momentaryLength samples before writeIndex
    std::size_t filled = 0;       // samples since the prepare, saturating at shortTermLength
    double momentarySum = 0.0;
    double shortTermSum = 0.0;

    // Whether process may use AVX2 instructions (WideInstructions): decided in prepare.
    bool wideInstructions = false;
};

/** The ring and the two running sums, copied out of the meter while a Feed runs. */
struct LoudnessMeter::Windows
{
    explicit Windows (LoudnessMeter& meterToFeed) noexcept :
        meter (meterToFeed), ring (meterToFeed.history.data()), length (meterToFeed.shortTermLength), write (meterToFeed.writeIndex),
        leaving (meterToFeed.leavingIndex), momentary (meterToFeed.momentarySum), shortTerm (meterToFeed.shortTermSum)
    {
    }

    // One sample's energy into the ring and the two running sums; write and leaving (the slot
    // written momentaryLength samples earlier) then step to the next slot together. Slots not yet
    // written since the prepare hold 0, so nothing leaves the momentary sum while its window fills.
    void add (double energy) noexcept
    {
        const double old = ring[write];
        ring[write] = energy;

        momentary = momentary + energy;
        shortTerm = shortTerm + (energy - old);
        momentary = momentary - ring[leaving];

        if (++write == length)
            write = 0;
        if (++leaving == length)
            leaving = 0;
    }

    void finish (std::size_t numSamples) noexcept
    {
        meter.momentarySum = momentary;
        meter.shortTermSum = shortTerm;
        meter.writeIndex = write;
        meter.leavingIndex = leaving;
        meter.filled = std::min (length, meter.filled + std::min (numSamples, length));
    }

    LoudnessMeter& meter;
    double* ring;
    std::size_t length, write, leaving;
    double momentary, shortTerm;
};

template <std::size_t channelCount>
class LoudnessMeter::Feed
{
public:
    explicit Feed (LoudnessMeter& meterToFeed) noexcept : windows (meterToFeed), stage1 (meterToFeed.shelf), stage2 (meterToFeed.highPass)
    {
    }

    /** Measures one frame: frame[ch] is channel ch's sample. The meter must have been prepared. */
    void add (const std::array<float, channelCount>& frame) noexcept { measure<true> (frame); }

    /** The same for a frame that none of the guards would act on: finite samples whose filtered
        values stay inside the float range. The limiter's output (finite, within the ceiling)
        always is. The arithmetic is the same; the checks are left out. */
    void addWithoutGuards (const std::array<float, channelCount>& frame) noexcept { measure<false> (frame); }

    /** Writes the state back into the meter; numSamples is the number of frames added. */
    void finish (std::size_t numSamples) noexcept
    {
        for (std::size_t ch = 0; ch < channelCount; ++ch)
        {
            windows.meter.shelf[ch] = stage1[ch];
            windows.meter.highPass[ch] = stage2[ch];
        }
        windows.finish (numSamples);
    }

private:
    template <bool guarded>
    void measure (const std::array<float, channelCount>& frame) noexcept
    {
        double energy = 0.0;
        for (std::size_t ch = 0; ch < channelCount; ++ch)
        {
            const double v = stage2[ch].process (stage1[ch].process (guarded ? measurable (frame[ch]) : frame[ch]));
            energy = energy + v * v;
        }

        // A finite sample near the largest float (only raw input while bypassed comes close)
        // overflows the shelf's +4 dB to infinity between the stages; left alone, that would stay
        // in the filters and make both readings infinite until the next prepare. That sample is
        // measured as silence and the filters start again from rest; every sample whose energy is
        // finite takes exactly the arithmetic above.
        if (guarded && ! std::isfinite (energy))
        {
            energy = 0.0;
            for (std::size_t ch = 0; ch < channelCount; ++ch)
                stage1[ch].z1 = stage1[ch].z2 = stage2[ch].z1 = stage2[ch].z2 = 0.0;
        }

        windows.add (energy);
    }

    Windows windows;
    std::array<Biquad, maxChannels> stage1, stage2;
};

#if defined(__GNUC__)
/** Both channels side by side: each lane does exactly the scalar section's operations, in the same
    order and precision, so the two channels' filters run in one pass of two-lane arithmetic. */
template <>
class LoudnessMeter::Feed<2>
{
public:
    explicit Feed (LoudnessMeter& meterToFeed) noexcept : windows (meterToFeed)
    {
        const auto& shelf = meterToFeed.shelf;
        const auto& highPass = meterToFeed.highPass;
        sb0 = both (shelf[0].b0), sb1 = both (shelf[0].b1), sb2 = both (shelf[0].b2), sa1 = both (shelf[0].a1), sa2 = both (shelf[0].a2);
        hb0 = both (highPass[0].b0), hb1 = both (highPass[0].b1), hb2 = both (highPass[0].b2), ha1 = both (highPass[0].a1),
        ha2 = both (highPass[0].a2);
        shelfZ1 = Pair { shelf[0].z1, shelf[1].z1 }, shelfZ2 = Pair { shelf[0].z2, shelf[1].z2 };
        highPassZ1 = Pair { highPass[0].z1, highPass[1].z1 }, highPassZ2 = Pair { highPass[0].z2, highPass[1].z2 };
    }

    void add (const std::array<float, 2>& frame) noexcept { measure<true> (frame); }
    void addWithoutGuards (const std::array<float, 2>& frame) noexcept { measure<false> (frame); }

    void finish (std::size_t numSamples) noexcept
    {
        auto& meter = windows.meter;
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            meter.shelf[ch].z1 = shelfZ1[ch];
            meter.shelf[ch].z2 = shelfZ2[ch];
            meter.highPass[ch].z1 = highPassZ1[ch];
            meter.highPass[ch].z2 = highPassZ2[ch];
        }
        windows.finish (numSamples);
    }

private:
    using Pair = double __attribute__ ((vector_size (16)));
    using FloatPair = float __attribute__ ((vector_size (8)));
    static Pair both (double value) noexcept { return Pair { value, value }; }

    // Each lane converted to a 32-bit float and widened again, as a section's output leaves it.
    static Pair roundedToFloat (Pair value) noexcept
    {
    #if defined(__SSE2__)
        return _mm_cvtps_pd (_mm_cvtpd_ps (value));
    #else
        return __builtin_convertvector(__builtin_convertvector(value, FloatPair), Pair);
    #endif
    }

    template <bool guarded>
    void measure (const std::array<float, 2>& frame) noexcept
    {
        const Pair x = guarded ? Pair { measurable (frame[0]), measurable (frame[1]) } : Pair { frame[0], frame[1] };

        const Pair y = sb0 * x + shelfZ1;
        shelfZ1 = (sb1 * x - sa1 * y) + shelfZ2;
        shelfZ2 = sb2 * x - sa2 * y;
        const Pair u = roundedToFloat (y);

        const Pair w = hb0 * u + highPassZ1;
        highPassZ1 = (hb1 * u - ha1 * w) + highPassZ2;
        highPassZ2 = hb2 * u - ha2 * w;
        const Pair v = roundedToFloat (w);

        // 0 + v0 * v0 is v0 * v0 exactly, so the sum over the channels starts from the left one.
        const Pair squares = v * v;
        double energy = squares[0] + squares[1];

        // See the general case: an overflow between the stages is measured as silence.
        if (guarded && ! std::isfinite (energy))
        {
            energy = 0.0;
            shelfZ1 = shelfZ2 = highPassZ1 = highPassZ2 = Pair {};
        }

        windows.add (energy);
    }

    Windows windows;
    Pair sb0, sb1, sb2, sa1, sa2, hb0, hb1, hb2, ha1, ha2;
    Pair shelfZ1, shelfZ2, highPassZ1, highPassZ2;
};
#endif

#if defined(VORN_WIDE_INSTRUCTIONS)
/** A Feed for two channels that runs both filter stages in one four-lane register: lanes 0 and 1
    take the shelf of the newest frame while lanes 2 and 3 take the high-pass of the shelf's output
    for the frame two before, so that each frame's four sections cost one set of operations. (Two
    frames, not one: the shelf's output is rounded to single precision on its way to the high-pass,
    and the high-pass lanes would otherwise wait for that on every frame.) Each lane does exactly
    the scalar section's arithmetic in the same order; the high-pass simply runs two frames
    behind, and finish() lets it catch up. For at least two frames, none of which the guards would
    act on (see Feed::addWithoutGuards), and for processors with AVX2: its functions are compiled
    for those instructions and into a caller compiled for them too. */
class LoudnessMeter::WideFeed
{
public:
    /** Frames measured by the constructor. */
    static constexpr std::size_t startingFrames = 2;

    /** Starts with the first two frames, whose shelf outputs then wait for the high-pass. */
    VORN_WIDE_INSTRUCTIONS WideFeed (LoudnessMeter& meterToFeed, const std::array<float, 2>& firstFrame,
                                     const std::array<float, 2>& secondFrame) noexcept :
        windows (meterToFeed)
    {
        const auto& s = meterToFeed.shelf;
        const auto& h = meterToFeed.highPass;
        b0 = Quad { s[0].b0, s[0].b0, h[0].b0, h[0].b0 };
        b1 = Quad { s[0].b1, s[0].b1, h[0].b1, h[0].b1 };
        b2 = Quad { s[0].b2, s[0].b2, h[0].b2, h[0].b2 };
        a1 = Quad { s[0].a1, s[0].a1, h[0].a1, h[0].a1 };
        a2 = Quad { s[0].a2, s[0].a2, h[0].a2, h[0].a2 };
        z1 = Quad { s[0].z1, s[1].z1, h[0].z1, h[1].z1 };
        z2 = Quad { s[0].z2, s[1].z2, h[0].z2, h[1].z2 };

        // Nothing waits for the high-pass yet: these steps are for the shelf alone.
        shelfOnly (firstFrame);
        shelfOnly (secondFrame);
    }

    VORN_WIDE_INSTRUCTIONS void addWithoutGuards (const std::array<float, 2>& frame) noexcept { addEnergyOf (step (frame, waiting[0])); }

    /** The high-pass takes the last frame's shelf output; then the state goes back to the meter. */
    VORN_WIDE_INSTRUCTIONS void finish (std::size_t numSamples) noexcept
    {
        // The last two steps are for the high-pass alone: the shelf's lanes keep their state.
        for (int i = 0; i < 2; ++i)
        {
            const Quad keptZ1 = z1, keptZ2 = z2;
            const Pair output = step ({}, waiting[0]);
            z1 = _mm256_blend_pd (keptZ1, z1, 0b1100);
            z2 = _mm256_blend_pd (keptZ2, z2, 0b1100);
            addEnergyOf (output);
        }

        auto& meter = windows.meter;
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            meter.shelf[ch].z1 = z1[ch];
            meter.shelf[ch].z2 = z2[ch];
            meter.highPass[ch].z1 = z1[2 + ch];
            meter.highPass[ch].z2 = z2[2 + ch];
        }
        windows.finish (numSamples);
    }

private:
    using Pair = double __attribute__ ((vector_size (16)));
    using Quad = double __attribute__ ((vector_size (32)));

    // One step of all four sections (Biquad::process lane by lane): the shelf takes the frame and
    // the high-pass the shelf output that has waited longest. The shelf's output, rounded to a
    // 32-bit float and widened again, joins the queue; the high-pass's output is returned.
    VORN_WIDE_INSTRUCTIONS Pair step (const std::array<float, 2>& frame, Pair highPassInput) noexcept
    {
        const Quad x = _mm256_insertf128_pd (_mm256_castpd128_pd256 (Pair { frame[0], frame[1] }), highPassInput, 1);
        const Quad y = b0 * x + z1;
        z1 = (b1 * x - a1 * y) + z2;
        z2 = b2 * x - a2 * y;
        const Quad rounded = _mm256_cvtps_pd (_mm256_cvtpd_ps (y));
        waiting[0] = waiting[1];
        waiting[1] = _mm256_castpd256_pd128 (rounded);
        return _mm256_extractf128_pd (rounded, 1);
    }

    VORN_WIDE_INSTRUCTIONS void shelfOnly (const std::array<float, 2>& frame) noexcept
    {
        const Quad keptZ1 = z1, keptZ2 = z2;
        step (frame, Pair {});
        z1 = _mm256_blend_pd (z1, keptZ1, 0b1100);
        z2 = _mm256_blend_pd (z2, keptZ2, 0b1100);
    }

    VORN_WIDE_INSTRUCTIONS void addEnergyOf (Pair highPassOutput) noexcept
    {
        // 0 + v0 * v0 is v0 * v0 exactly, so the sum over the channels starts from the left one.
        const Pair squares = highPassOutput * highPassOutput;
        windows.add (squares[0] + squares[1]);
    }

    Windows windows;
    Quad b0, b1, b2, a1, a2, z1, z2;
    Pair waiting[2] {}; // shelf outputs for the high-pass, oldest first
};
#endif
