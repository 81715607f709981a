#pragma once

// The loudness meter's per-sample work, as feeds that take one frame at a time: each frame is
// filtered (shelf, then high-pass, per channel), its energy summed over the channels and added to
// the ring and the two running sums. A feed must measure every frame exactly as
// PlainLoudnessMeter::process (reference/PlainLoudnessMeter.h) does, bit for bit, and leave the
// same filter states, ring and sums; MeterFeed's add() also guards against non-finite samples and
// filter overflow, which the plain algorithm does not. MeterFeed<k> is the general form (one
// channel, or two in two-lane arithmetic on the baseline instructions); WideMeterFeed runs both
// stages of two channels in one four-lane register on AVX2. LoudnessMeter::process drives them
// over a block, and LimitAndMeasure hands them the limiter's output frames as they are made. The
// state is copied in at construction, where the compiler can keep it in registers, and written
// back by finish(). Only kernel sources include this header.

#include "../LoudnessMeter.h"
#include "CpuFeatures.h"
#include "Lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// A NaN or infinite sample is measured as silence: let in, it would stay in the filter states and
// the running sums until the next prepare. Finite samples pass unchanged.
inline float measurable (float sample) noexcept { return std::isfinite (sample) ? sample : 0.0f; }

#if VORN_CAN_BUILD_AVX2
class WideMeterFeed;
#endif

/** The ring and the two running sums, copied out of the meter while a feed runs. */
struct MeterWindows
{
    explicit MeterWindows (LoudnessMeter& meterToFeed) noexcept :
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
class MeterFeed
{
public:
    // As a Measure of the limiter's output frames (kernels/LimiterChunks.h).
    using Target = LoudnessMeter;
    using OnWideInstructions = MeterFeed;
    static constexpr bool startsWithTwoFrames = false;

    explicit MeterFeed (LoudnessMeter& meterToFeed) noexcept :
        windows (meterToFeed), stage1 (meterToFeed.shelf), stage2 (meterToFeed.highPass)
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

    MeterWindows windows;
    std::array<Biquad, LoudnessMeter::maxChannels> stage1, stage2;
};

#if defined(__GNUC__)
/** Both channels side by side: each lane does exactly the scalar section's operations, in the same
    order and precision, so the two channels' filters run in one pass of two-lane arithmetic. */
template <>
class MeterFeed<2>
{
public:
    using Target = LoudnessMeter;
    #if VORN_CAN_BUILD_AVX2
    using OnWideInstructions = WideMeterFeed;
    #else
    using OnWideInstructions = MeterFeed;
    #endif
    static constexpr bool startsWithTwoFrames = false;

    explicit MeterFeed (LoudnessMeter& meterToFeed) noexcept : windows (meterToFeed)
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
    using Pair = VornKernels::DoublePair;
    static Pair both (double value) noexcept { return Pair { value, value }; }

    template <bool guarded>
    void measure (const std::array<float, 2>& frame) noexcept
    {
        const Pair x = guarded ? Pair { measurable (frame[0]), measurable (frame[1]) } : Pair { frame[0], frame[1] };

        const Pair y = sb0 * x + shelfZ1;
        shelfZ1 = (sb1 * x - sa1 * y) + shelfZ2;
        shelfZ2 = sb2 * x - sa2 * y;
        const Pair u = VornKernels::roundedToFloat (y); // as a section's output leaves it

        const Pair w = hb0 * u + highPassZ1;
        highPassZ1 = (hb1 * u - ha1 * w) + highPassZ2;
        highPassZ2 = hb2 * u - ha2 * w;
        const Pair v = VornKernels::roundedToFloat (w);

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

    MeterWindows windows;
    Pair sb0, sb1, sb2, sa1, sa2, hb0, hb1, hb2, ha1, ha2;
    Pair shelfZ1, shelfZ2, highPassZ1, highPassZ2;
};
#endif

#if VORN_CAN_BUILD_AVX2
/** A feed for two channels that runs both filter stages in one four-lane register: lanes 0 and 1
    take the shelf of the newest frame while lanes 2 and 3 take the high-pass of the shelf's output
    for the frame two before, so that each frame's four sections cost one set of operations. (Two
    frames, not one: the shelf's output is rounded to single precision on its way to the high-pass,
    and the high-pass lanes would otherwise wait for that on every frame.) Each lane does exactly
    the scalar section's arithmetic in the same order; the high-pass simply runs two frames
    behind, and finish() lets it catch up. For at least two frames, none of which the guards would
    act on (see MeterFeed::addWithoutGuards), and for processors with AVX2: its functions are compiled
    for those instructions and into a caller compiled for them too. */
class WideMeterFeed
{
public:
    using Target = LoudnessMeter;
    using OnWideInstructions = WideMeterFeed;

    /** Frames measured by the constructor. */
    static constexpr std::size_t startingFrames = 2;
    static constexpr bool startsWithTwoFrames = true;

    /** Starts with the first two frames, whose shelf outputs then wait for the high-pass. */
    VORN_AVX2_FUNCTION WideMeterFeed (LoudnessMeter& meterToFeed, const std::array<float, 2>& firstFrame,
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

    VORN_AVX2_FUNCTION void addWithoutGuards (const std::array<float, 2>& frame) noexcept { addEnergyOf (step (frame, waiting[0])); }

    /** The high-pass takes the last frame's shelf output; then the state goes back to the meter. */
    VORN_AVX2_FUNCTION void finish (std::size_t numSamples) noexcept
    {
        // The last two steps are for the high-pass alone: the shelf's lanes keep their state.
        for (int i = 0; i < 2; ++i)
        {
            const Quad keptZ1 = z1, keptZ2 = z2;
            const Pair output = step ({}, waiting[0]);
            z1 = VornKernels::wide::withHighHalfOf (keptZ1, z1);
            z2 = VornKernels::wide::withHighHalfOf (keptZ2, z2);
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
    using Pair = VornKernels::DoublePair;
    using Quad = VornKernels::wide::DoubleQuad;

    // One step of all four sections (Biquad::process lane by lane): the shelf takes the frame and
    // the high-pass the shelf output that has waited longest. The shelf's output, rounded to a
    // 32-bit float and widened again, joins the queue; the high-pass's output is returned.
    VORN_AVX2_FUNCTION Pair step (const std::array<float, 2>& frame, Pair highPassInput) noexcept
    {
        const Quad x = VornKernels::wide::joined (Pair { frame[0], frame[1] }, highPassInput);
        const Quad y = b0 * x + z1;
        z1 = (b1 * x - a1 * y) + z2;
        z2 = b2 * x - a2 * y;
        const Quad rounded = VornKernels::wide::roundedToFloat (y);
        waiting[0] = waiting[1];
        waiting[1] = VornKernels::wide::lowHalf (rounded);
        return VornKernels::wide::highHalf (rounded);
    }

    VORN_AVX2_FUNCTION void shelfOnly (const std::array<float, 2>& frame) noexcept
    {
        const Quad keptZ1 = z1, keptZ2 = z2;
        step (frame, Pair {});
        z1 = VornKernels::wide::withHighHalfOf (z1, keptZ1);
        z2 = VornKernels::wide::withHighHalfOf (z2, keptZ2);
    }

    VORN_AVX2_FUNCTION void addEnergyOf (Pair highPassOutput) noexcept
    {
        // 0 + v0 * v0 is v0 * v0 exactly, so the sum over the channels starts from the left one.
        const Pair squares = highPassOutput * highPassOutput;
        windows.add (squares[0] + squares[1]);
    }

    MeterWindows windows;
    Quad b0, b1, b2, a1, a2, z1, z2;
    Pair waiting[2] {}; // shelf outputs for the high-pass, oldest first
};

/** Whether two channels of a block may be measured with the wide feed: at least its starting
    frames, filter states modest enough, and samples that none of the guards against non-finite and
    overflowing samples could act on. The guards act only on a sample that is not finite, or on one
    whose filtered value leaves the float range. Samples up to 1e15 into modest states stay many
    orders of magnitude inside it (the sections' gains are small), so for those the guarded and
    unguarded arithmetic agree. The samples are surveyed four at a time on the baseline
    instructions. */
inline bool canMeasureWide (const LoudnessMeter& meter, const float* const* channels, std::size_t numSamples) noexcept
{
    using namespace VornKernels;
    constexpr float largestSample = 1e15f;
    if (numSamples < WideMeterFeed::startingFrames || ! meter.filtersAreModest())
        return false;

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        const float* const samples = channels[ch];
        Lanes outside {}; // a lane becomes 1 once a sample in it lies beyond the largest, or is NaN
        std::size_t i = 0;
        for (; i + 4 <= numSamples; i += 4)
            outside =
                selectUnlessAtMost (magnitude (loadGroup (samples + i, Lanes {})), Lanes {} + largestSample, Lanes {} + 1.0f, outside);
        for (int lane = 0; lane < 4; ++lane)
            if (outside[lane] != 0.0f)
                return false;
        for (; i < numSamples; ++i)
            if (selectUnlessAtMost (magnitude (samples[i]), largestSample, 1.0f, 0.0f) != 0.0f)
                return false;
    }
    return true;
}

/** Measures samples 0 to numSamples-1 of two channels with the wide feed, where canMeasureWide
    allows it; compiled for AVX2, for processors that have it. */
__attribute__ ((target ("avx2"))) inline void measureWide (LoudnessMeter& meter, const float* const* channels,
                                                           std::size_t numSamples) noexcept
{
    const float* const left = channels[0];
    const float* const right = channels[1];
    WideMeterFeed feed (meter, { left[0], right[0] }, { left[1], right[1] });
    for (std::size_t i = WideMeterFeed::startingFrames; i < numSamples; ++i)
        feed.addWithoutGuards ({ left[i], right[i] });
    feed.finish (numSamples);
}
#endif
