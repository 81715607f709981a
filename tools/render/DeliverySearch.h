#pragma once

#include "ParameterTable.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>
#include <optional>

/** A delivery target: integrated loudness (met within loudnessToleranceLu) and a largest
    true peak, either or both. */
struct DeliveryTarget
{
    std::optional<double> integratedLufs;
    std::optional<double> truePeakMaxDbtp;
};

/** What the search moves: the plug-in's gain and ceiling, and the host's trim before the
    plug-in (0 dB, or below 0 dB while the plug-in's gain is at 0 dB). */
struct DeliverySettings
{
    double gainDb = 0.0;
    double ceilingDbtp = -1.0;
    double trimDb = 0.0;
};

/** What is known before the search renders anything: the input's levels and, when the pass
    that measured the input also rendered it at 0 dB (no gain, no trim) with the starting ceiling,
    the output's integrated loudness there. */
struct InputLevels
{
    double integratedLufs = -std::numeric_limits<double>::infinity();
    double truePeakDbtp = -std::numeric_limits<double>::infinity();
    double samplePeakDbfs = -std::numeric_limits<double>::infinity();
    std::optional<double> outputLufsAtZero;
};

/** What one render measured on its output (the true peak is not a number when not measured). */
struct DeliveryMeasurement
{
    double integratedLufs = 0.0;
    double truePeakDbtp = 0.0;
};

/** What the search asks of one render. */
struct PassRequest
{
    bool likelyFinal = false;  // the search expects these settings to meet the target: keep the render
    bool needsTruePeak = true; // the search decides on the true peak (there is a limit for it)
};

struct DeliveryResult
{
    bool met = false;
    DeliverySettings settings;      // met: the settings that meet the target
    DeliveryMeasurement measured;   // met: their measurement; else the last one
    int passes = 0;                 // renders done by the search (a setting whose output is known is not rendered)
    bool lastPassWasFinal = false;  // met: the last render was asked for as a likely final one
    juce::String unreachableReason; // not met: which limit stands in the way, and by how much
};

namespace Delivery
{
constexpr double loudnessToleranceLu = 0.1;
constexpr int maximumPasses = 16;

// The plug-in's ranges and the steps in which its parameters take values, from its table of parameters.
constexpr double lowestGainDb = ParameterTable::gain.minimum, highestGainDb = ParameterTable::gain.maximum,
                 gainStepDb = ParameterTable::decimalStep (ParameterTable::gain);
constexpr double lowestCeilingDbtp = ParameterTable::ceiling.minimum, highestCeilingDbtp = ParameterTable::ceiling.maximum,
                 ceilingStepDb = ParameterTable::decimalStep (ParameterTable::ceiling);

// The host's trim before the plug-in, in the same steps as the gain: from 0 dB down to this.
constexpr double lowestTrimDb = -40.0;

/** The plug-in's true-peak estimate of a signal never exceeds its largest sample magnitude by
    more than this (in dB): its interpolating cubic weighs four neighbouring peaks with weights
    whose magnitudes add up to at most 1.25, and a little is allowed for rounding. A signal whose
    sample peak stays this far under the ceiling is never limited. */
constexpr double largestEstimateOverSamplePeakDb = 1.95;

/** The ceiling the search starts from: the given one, lowered to the true-peak limit. */
double startingCeiling (const DeliveryTarget& target, const DeliverySettings& start);

/** The settings for a level before the limiter: a trim below 0 dB, the plug-in's gain above. */
DeliverySettings atLevel (double levelDb, double ceilingDbtp);
double levelOf (const DeliverySettings& settings);

/** Whether the plug-in, with these settings, hands out its input untouched: no gain, no trim, and
    a sample peak too low for the limiter ever to act. Its output then measures as the input. */
bool outputIsTheInput (const DeliverySettings& settings, const InputLevels& input);

/** Searches the level before the limiter (the plug-in's input gain, or below 0 dB the host's
    trim) for the loudness and the ceiling for the true peak, until one render of the whole
    material meets the target, in at most maximumPasses renders.

    The loudness rises with the level, one for one while nothing is limited and more slowly as the
    limiter works harder; the search brackets the target and closes in by secant steps. Below 0 dB
    of gain it trims the input, where nothing is limited that was not at 0 dB. The true peak follows
    the ceiling with an overshoot (inter-sample peaks the sample clamp cannot see) that changes
    little from one ceiling to the next; the ceiling starts at the lower of the given one and the
    limit, and each pass that is over the limit lowers it by the excess; at the lowest ceiling,
    without a loudness target, the trim lowers the level instead. A lower ceiling never raises the
    loudness, so a level known to be too low stays so.

    start holds the settings as given (the preset's or the user's); input gives the first guess of
    the level and, where the plug-in is known to hand out its input untouched, the measurement
    without a render; a loudness at 0 dB already known to be over the target leads into the trim
    without another render. measure renders the material with the settings and measures it (it may
    throw to stop the search); likelyFinal says that the search expects these settings to meet
    the target, so that the render may as well be kept; the true peak is measured only when the
    target limits it. */
DeliveryResult search (const DeliveryTarget& target, DeliverySettings start, const InputLevels& input,
                       const std::function<DeliveryMeasurement (const DeliverySettings&, const PassRequest&)>& measure);
} // namespace Delivery
