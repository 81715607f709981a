#pragma once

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

/** The loudness meter's two-stage K-weighting filter, designed for a rate after the Audio EQ
    Cookbook (not the coefficient tables printed in BS.1770): each section with cleared state. */
namespace KWeighting
{
/** Stage 1: a high shelf at 1681.97 Hz, +3.9999 dB, 2 * Q = 1.4142. */
Biquad shelfStage (double sampleRate) noexcept;

/** Stage 2: a high-pass at 38.135 Hz with Q = 0.5. */
Biquad highPassStage (double sampleRate) noexcept;
} // namespace KWeighting
