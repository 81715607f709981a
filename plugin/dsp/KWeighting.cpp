/*
 * Designs the two K-weighting sections for a rate from the constants, cookbook style, with every
 * coefficient divided by that section's a0.
 */
#include "KWeighting.h"

#include "DesignConstants.h"

#include <cmath>

Biquad KWeighting::shelfStage (double sampleRate) noexcept
{
    using namespace LoudnessDesign;
    const double w = shelfOmegaTimesRate / sampleRate;
    const double sw = std::sin (w);
    const double cw = std::cos (w);
    // u is 2 * sqrt (A) * alpha, with alpha = sin w / (2 Q) as in the cookbook shelf.
    const double u = sw / shelfTwoQ * shelfTwoSqrtA;
    const double a0 = shelfAPlusOne - shelfAMinusOne * cw + u;

    Biquad section;
    section.b0 = shelfA * (shelfAPlusOne + shelfAMinusOne * cw + u) / a0;
    section.b1 = -shelfTwoA * (shelfAMinusOne + shelfAPlusOne * cw) / a0;
    section.b2 = shelfA * (shelfAPlusOne + shelfAMinusOne * cw - u) / a0;
    section.a1 = 2.0 * (shelfAMinusOne - shelfAPlusOne * cw) / a0;
    section.a2 = (shelfAPlusOne - shelfAMinusOne * cw - u) / a0;
    return section;
}

Biquad KWeighting::highPassStage (double sampleRate) noexcept
{
    const double w = LoudnessDesign::highPassOmegaTimesRate / sampleRate;
    const double sw = std::sin (w);
    const double cw = std::cos (w);
    // With Q = 0.5, alpha = sin w / (2 Q) is sin w itself, so a0 = 1 + sin w.
    const double a0 = 1.0 + sw;

    Biquad section;
    section.b0 = 0.5 * (1.0 + cw) / a0;
    section.b1 = -(1.0 + cw) / a0;
    section.b2 = section.b0;
    section.a1 = -2.0 * cw / a0;
    section.a2 = (1.0 - sw) / a0;
    return section;
}
