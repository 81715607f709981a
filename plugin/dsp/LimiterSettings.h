#pragma once

#include "DesignConstants.h"
#include "ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

/** The limiter's settings for one block, in the parameters' own units. */
struct LimiterSettings
{
    float ceilingDb = ParameterTable::ceiling.defaultValue; // true-peak ceiling, dBTP
    float releaseMs = ParameterTable::release.defaultValue; // release time, ms (below 1 counts as 1)
    float gainDb = ParameterTable::gain.defaultValue;       // input gain, dB
};

/** What the settings and the rate become inside the limiter (TruePeakLimiter and PlainLimiter). */
namespace LimiterMath
{
/** A level in decibels as a linear gain, in single precision. */
inline float decibelsToGain (float decibels) noexcept { return std::pow (10.0f, decibels / 20.0f); }

/** The per-sample release coefficient exp (-1 / T): the time constant T in samples is formed in
    double precision, quotient and exponential in single. */
inline float releaseCoefficient (float releaseMs, double sampleRate) noexcept
{
    const auto releaseSamples =
        static_cast<float> (static_cast<double> (std::max (releaseMs, LimiterDesign::shortestReleaseMs)) * 0.001 * sampleRate);
    return std::exp (-1.0f / releaseSamples);
}

/** Lookahead in samples for a rate: 2 ms, at least 8 samples. */
inline std::size_t lookaheadForRate (double rate) noexcept
{
    return static_cast<std::size_t> (std::max (LimiterDesign::lookaheadSeconds * rate, LimiterDesign::minimumLookahead));
}
} // namespace LimiterMath
