#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Stage 1, the high shelf. 2 * pi * 1681.97 Hz, divided by the rate, is its angular frequency.
constexpr double shelfOmegaTimesRate = 10568.129191116848;
// Shelf gain A = 10 ^ (3.9999 / 40), and the values derived from it, taken as these literals.
constexpr double shelfA = 1.2589181648578096;
constexpr double shelfAPlusOne = 2.2589181648578096;
constexpr double shelfAMinusOne = 0.2589181648578096;
constexpr double shelfTwoA = 2.517836329715619;
// 2 * Q of the shelf, and 2 * sqrt (A).
constexpr double shelfTwoQ = 1.4142;
constexpr double shelfTwoSqrtA = 2.2440304497558046;

// Stage 2, the high-pass with Q = 0.5. 2 * pi * 38.135 Hz, divided by the rate, is its angular frequency.
constexpr double highPassOmegaTimesRate = 239.6092716892935;

constexpr double momentarySeconds = 0.4;
constexpr double shortTermSeconds = 3.0;

// A mean square at or below this is silence (-120 dB); it also absorbs the small residue that
// the running sums keep after loud passages.
constexpr double meanSquareFloor = 1e-12;
// Offset from the mean square of the K-weighted signal to LUFS.
constexpr double lufsOffset = 0.691;

float loudnessOf (double sum, std::size_t count) noexcept
{
    if (count == 0)
        return LoudnessMeter::silenceLufs;

    const double meanSquare = sum / static_cast<double> (count);

    // Written so that a mean square that is not a number reads as silence too.
    if (! (meanSquare > meanSquareFloor))
        return LoudnessMeter::silenceLufs;

    return static_cast<float> (10.0 * std::log10 (meanSquare) - lufsOffset);
}
// One sample's energy into the ring and the two running sums; write and leaving (the slot written
// momentaryLength samples earlier) then step to the next slot together. Slots not yet written since
// the prepare hold 0, so nothing leaves the momentary sum while its window is filling.
inline void addToWindows (double energy, double* ring, std::size_t length, std::size_t& write, std::size_t& leaving, double& momentary,
                          double& shortTerm) noexcept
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
} // namespace

void LoudnessMeter::prepare (double newSampleRate, std::size_t newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::min (newNumChannels, maxChannels);

    Biquad shelfSection;
    {
        const double w = shelfOmegaTimesRate / sampleRate;
        const double sw = std::sin (w);
        const double cw = std::cos (w);
        const double u = sw / shelfTwoQ * shelfTwoSqrtA;
        const double a0 = shelfAPlusOne - shelfAMinusOne * cw + u;

        shelfSection.b0 = shelfA * (shelfAPlusOne + shelfAMinusOne * cw + u) / a0;
        shelfSection.b1 = -shelfTwoA * (shelfAMinusOne + shelfAPlusOne * cw) / a0;
        shelfSection.b2 = shelfA * (shelfAPlusOne + shelfAMinusOne * cw - u) / a0;
        shelfSection.a1 = 2.0 * (shelfAMinusOne - shelfAPlusOne * cw) / a0;
        shelfSection.a2 = (shelfAPlusOne - shelfAMinusOne * cw - u) / a0;
    }

    Biquad highPassSection;
    {
        const double w = highPassOmegaTimesRate / sampleRate;
        const double sw = std::sin (w);
        const double cw = std::cos (w);
        const double a0 = 1.0 + sw;

        highPassSection.b0 = 0.5 * (1.0 + cw) / a0;
        highPassSection.b1 = -(1.0 + cw) / a0;
        highPassSection.b2 = highPassSection.b0;
        highPassSection.a1 = -2.0 * cw / a0;
        highPassSection.a2 = (1.0 - sw) / a0;
    }

    // Both pairs get their coefficients whatever the channel count, so that every section is valid.
    shelf.fill (shelfSection);
    highPass.fill (highPassSection);

    momentaryLength = static_cast<std::size_t> (momentarySeconds * sampleRate);
    shortTermLength = static_cast<std::size_t> (shortTermSeconds * sampleRate);

    history.assign (shortTermLength, 0.0);
    writeIndex = 0;
    leavingIndex = shortTermLength == 0 ? 0 : (shortTermLength - momentaryLength % shortTermLength) % shortTermLength;
    filled = 0;
    momentarySum = 0.0;
    shortTermSum = 0.0;
}

#if defined(__GNUC__)
// Both channels side by side: each lane does exactly the scalar section's operations, in the same
// order and precision, so the two channels' filters run in one pass of two-lane arithmetic.
template <>
void LoudnessMeter::processChannels<2> (const float* const* channels, std::size_t numSamples) noexcept
{
    using Pair = double __attribute__ ((vector_size (16)));
    using FloatPair = float __attribute__ ((vector_size (8)));

    const auto both = [] (double value) { return Pair { value, value }; };
    const Pair sb0 = both (shelf[0].b0), sb1 = both (shelf[0].b1), sb2 = both (shelf[0].b2), sa1 = both (shelf[0].a1),
               sa2 = both (shelf[0].a2);
    const Pair hb0 = both (highPass[0].b0), hb1 = both (highPass[0].b1), hb2 = both (highPass[0].b2), ha1 = both (highPass[0].a1),
               ha2 = both (highPass[0].a2);
    Pair shelfZ1 { shelf[0].z1, shelf[1].z1 }, shelfZ2 { shelf[0].z2, shelf[1].z2 };
    Pair highPassZ1 { highPass[0].z1, highPass[1].z1 }, highPassZ2 { highPass[0].z2, highPass[1].z2 };

    double momentary = momentarySum, shortTerm = shortTermSum;
    std::size_t write = writeIndex, leaving = leavingIndex;
    double* const ring = history.data();
    const float* const left = channels[0];
    const float* const right = channels[1];

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        // A NaN or infinite sample is measured as silence (see the general case).
        const float l = left[i], r = right[i];
        const Pair x { std::isfinite (l) ? l : 0.0f, std::isfinite (r) ? r : 0.0f };

        const Pair y = sb0 * x + shelfZ1;
        shelfZ1 = (sb1 * x - sa1 * y) + shelfZ2;
        shelfZ2 = sb2 * x - sa2 * y;
        const Pair u = __builtin_convertvector(__builtin_convertvector(y, FloatPair), Pair);

        const Pair w = hb0 * u + highPassZ1;
        highPassZ1 = (hb1 * u - ha1 * w) + highPassZ2;
        highPassZ2 = hb2 * u - ha2 * w;
        const Pair v = __builtin_convertvector(__builtin_convertvector(w, FloatPair), Pair);

        // 0 + v0 * v0 is v0 * v0 exactly, so the sum over the channels starts from the left one.
        const Pair squares = v * v;
        double energy = squares[0] + squares[1];

        // A finite sample near the largest float overflows the shelf's +4 dB to infinity (see the
        // general case): measured as silence, with the filters cleared.
        if (! std::isfinite (energy))
        {
            energy = 0.0;
            shelfZ1 = shelfZ2 = highPassZ1 = highPassZ2 = Pair {};
        }

        addToWindows (energy, ring, shortTermLength, write, leaving, momentary, shortTerm);
    }

    shelf[0].z1 = shelfZ1[0];
    shelf[1].z1 = shelfZ1[1];
    shelf[0].z2 = shelfZ2[0];
    shelf[1].z2 = shelfZ2[1];
    highPass[0].z1 = highPassZ1[0];
    highPass[1].z1 = highPassZ1[1];
    highPass[0].z2 = highPassZ2[0];
    highPass[1].z2 = highPassZ2[1];
    momentarySum = momentary;
    shortTermSum = shortTerm;
    writeIndex = write;
    leavingIndex = leaving;
    filled = std::min (shortTermLength, filled + std::min (numSamples, shortTermLength));
}
#endif

void LoudnessMeter::process (const float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept
{
    // Without a ring (not prepared, or a rate below 1/3 Hz) there is nowhere to measure into.
    if (shortTermLength == 0)
        return;

    // The channel count is fixed for the whole block, so the per-sample loops are unrolled for it.
    switch (std::min (numChannelsToProcess, numChannels))
    {
    case 1: processChannels<1> (channels, numSamples); break;
    case 2: processChannels<2> (channels, numSamples); break;
    default: processChannels<0> (channels, numSamples); break;
    }
}

template <std::size_t k>
void LoudnessMeter::processChannels (const float* const* channels, std::size_t numSamples) noexcept
{
    // Working copies of the state, so that it stays in registers across the samples.
    std::array<Biquad, maxChannels> stage1 = shelf, stage2 = highPass;
    double momentary = momentarySum, shortTerm = shortTermSum;
    std::size_t write = writeIndex, leaving = leavingIndex;
    double* const ring = history.data();

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        double energy = 0.0;
        for (std::size_t ch = 0; ch < k; ++ch)
        {
            // A NaN or infinite sample is measured as silence: let in, it would stay in the filter
            // states and the running sums until the next prepare. Finite samples pass unchanged.
            const float sample = channels[ch][i];
            const float x = std::isfinite (sample) ? sample : 0.0f;

            const double v = stage2[ch].process (stage1[ch].process (x));
            energy = energy + v * v;
        }

        // A finite sample near the largest float (only raw input while bypassed comes close)
        // overflows the shelf's +4 dB to infinity between the stages; left alone, that would stay
        // in the filters and make both readings infinite until the next prepare. That sample is
        // measured as silence and the filters start again from rest; every sample whose energy is
        // finite takes exactly the arithmetic above.
        if (! std::isfinite (energy))
        {
            energy = 0.0;
            for (std::size_t ch = 0; ch < k; ++ch)
                stage1[ch].z1 = stage1[ch].z2 = stage2[ch].z1 = stage2[ch].z2 = 0.0;
        }

        addToWindows (energy, ring, shortTermLength, write, leaving, momentary, shortTerm);
    }

    shelf = stage1;
    highPass = stage2;
    momentarySum = momentary;
    shortTermSum = shortTerm;
    writeIndex = write;
    leavingIndex = leaving;
    filled = std::min (shortTermLength, filled + std::min (numSamples, shortTermLength));
}

float LoudnessMeter::getMomentaryLufs() const noexcept { return loudnessOf (momentarySum, std::min (momentaryLength, filled)); }

float LoudnessMeter::getShortTermLufs() const noexcept { return loudnessOf (shortTermSum, filled); }
