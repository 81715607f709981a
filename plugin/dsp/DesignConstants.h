#pragma once

#include <cstddef>

/** The numbers that define VORN's sound and its readings, in one place: the limiter, the loudness
    meter and the plain algorithms in reference/ all take them from here. */

namespace LimiterDesign
{
/** One-pole glide of the input gain: the float nearest to 0.002, a time constant of 500 samples
    at any rate. */
constexpr float inputGainGlide = 0.002f;

/** The lookahead is 2 ms, but never shorter than 8 samples. */
constexpr double lookaheadSeconds = 0.002;
constexpr double minimumLookahead = 8.0;

/** A release below this counts as this, so the release time constant is never zero. */
constexpr float shortestReleaseMs = 1.0f;
} // namespace LimiterDesign

namespace LoudnessDesign
{
/** Stage 1, the high shelf. 2 * pi * 1681.97 Hz, divided by the rate, is its angular frequency. */
constexpr double shelfOmegaTimesRate = 10568.129191116848;
/** Shelf gain A = 10 ^ (3.9999 / 40), and the values derived from it, taken as these literals. */
constexpr double shelfA = 1.2589181648578096;
constexpr double shelfAPlusOne = 2.2589181648578096;
constexpr double shelfAMinusOne = 0.2589181648578096;
constexpr double shelfTwoA = 2.517836329715619;
/** 2 * Q of the shelf, and 2 * sqrt (A). */
constexpr double shelfTwoQ = 1.4142;
constexpr double shelfTwoSqrtA = 2.2440304497558046;

/** Stage 2, the high-pass with Q = 0.5. 2 * pi * 38.135 Hz, divided by the rate, is its angular
    frequency. */
constexpr double highPassOmegaTimesRate = 239.6092716892935;

/** The two sliding windows. */
constexpr double momentarySeconds = 0.4;
constexpr double shortTermSeconds = 3.0;

/** A mean square at or below this is silence (-120 dB); it also absorbs the small residue that the
    running sums keep after loud passages. */
constexpr double meanSquareFloor = 1e-12;
/** Offset from the mean square of the K-weighted signal to LUFS. */
constexpr double lufsOffset = 0.691;
/** The reading for silence, an empty window or a mean square at or below the floor. */
constexpr float silenceLufs = -100.0f;
} // namespace LoudnessDesign

namespace AudioPathDesign
{
/** Length of the bypass crossfade. */
constexpr double bypassRampSeconds = 0.01;

/** Gain reduction is reported down to this linear gain, that is at most 120 dB. */
constexpr float smallestReportedGain = 0.000001f;

/** Both DSP components work on at most the first two channels. */
constexpr std::size_t maxChannels = 2;
} // namespace AudioPathDesign
