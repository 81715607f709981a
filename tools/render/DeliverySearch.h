#pragma once

#include "ParameterTable.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** A delivery target: integrated loudness (met within loudnessToleranceLu) and a largest
    true peak, either or both. */
struct DeliveryTarget
{
    std::optional<double> integratedLufs;
    std::optional<double> truePeakMaxDbtp;
};

/** The two plug-in settings the search moves. */
struct DeliverySettings
{
    double gainDb = 0.0;
    double ceilingDbtp = -1.0;
};

/** What one render measured on its output. */
struct DeliveryMeasurement
{
    double integratedLufs = 0.0;
    double truePeakDbtp = 0.0;
};

struct DeliveryResult
{
    bool met = false;
    DeliverySettings settings;      // met: the settings that meet the target
    DeliveryMeasurement measured;   // met: their measurement; else the last one
    int passes = 0;                 // renders done by the search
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

/** Searches the input gain (for the loudness) and the ceiling (for the true peak) until one render
    of the whole material meets the target, in at most maximumPasses renders.

    The loudness rises with the gain, one for one while nothing is limited and more slowly as the
    limiter works harder; the search brackets the target and closes in by secant steps. The true
    peak follows the ceiling with an overshoot (inter-sample peaks the sample clamp cannot see)
    that changes little from one ceiling to the next; the ceiling starts at the lower of the given
    one and the limit, and each pass that is over the limit lowers it by the excess. A lower ceiling
    never raises the loudness, so a gain known to be too low stays so.

    start holds the settings as given (the preset's or the user's); inputLufs, the input's own
    integrated loudness, gives the first guess of the gain. measure renders the material with the
    settings and measures it (it may throw to stop the search). */
DeliveryResult search (const DeliveryTarget& target, DeliverySettings start, double inputLufs,
                       const std::function<DeliveryMeasurement (const DeliverySettings&)>& measure);
} // namespace Delivery
