#include "DeliverySearch.h"

#include <cmath>

namespace Delivery
{
namespace
{
double roundToStep (double value, double step) { return std::round (value / step) * step; }
double floorToStep (double value, double step) { return std::floor (value / step + 1.0e-9) * step; }

// Reads as people write levels: one decimal and an explicit sign ("+24.0", "-13.2").
juce::String level (double value)
{
    if (! std::isfinite (value))
        return value < 0.0 ? "-inf" : "+inf";
    return (value >= 0.0 ? "+" : "") + juce::String (value, 1);
}

struct Point
{
    double gainDb, lufs;
};
} // namespace

DeliveryResult search (const DeliveryTarget& target, DeliverySettings start, double inputLufs,
                       const std::function<DeliveryMeasurement (const DeliverySettings&)>& measure)
{
    DeliveryResult result;
    auto settings = start;

    // Every sample is clamped to the ceiling, so a ceiling above the limit would let samples pass it.
    if (target.truePeakMaxDbtp)
        settings.ceilingDbtp =
            std::max (lowestCeilingDbtp, std::min (settings.ceilingDbtp, floorToStep (*target.truePeakMaxDbtp, ceilingStepDb)));

    // The first guess: the gain that would bring the input to the target if nothing were limited.
    if (target.integratedLufs)
    {
        const double guess = std::isfinite (inputLufs) ? *target.integratedLufs - inputLufs : highestGainDb;
        settings.gainDb = roundToStep (juce::jlimit (lowestGainDb, highestGainDb, guess), gainStepDb);
    }

    std::optional<Point> below, above; // the loudness bracket at the present ceiling
    double slope = 1.0;                // loudness per dB of gain, from the last two points

    while (result.passes < maximumPasses)
    {
        const auto measured = measure (settings);
        ++result.passes;
        result.settings = settings;
        result.measured = measured;

        const bool loudnessMet =
            ! target.integratedLufs || std::abs (measured.integratedLufs - *target.integratedLufs) <= loudnessToleranceLu;
        const bool peakMet = ! target.truePeakMaxDbtp || measured.truePeakDbtp <= *target.truePeakMaxDbtp;
        if (loudnessMet && peakMet)
        {
            result.met = true;
            return result;
        }

        if (! peakMet)
        {
            const double limit = *target.truePeakMaxDbtp;
            if (settings.ceilingDbtp <= lowestCeilingDbtp + 1.0e-9)
            {
                result.unreachableReason = "the true-peak limit of " + level (limit) +
                                           " dBTP is below what a -12 dBTP ceiling achieves here: the output's true peak is " +
                                           level (measured.truePeakDbtp) + " dBTP, " + juce::String (measured.truePeakDbtp - limit, 1) +
                                           " dB above the limit" + (target.integratedLufs ? " at the gain the loudness needs" : "");
                return result;
            }
            // Lower the ceiling by the excess and a little more, at least one step.
            const double lowered = floorToStep (settings.ceilingDbtp - (measured.truePeakDbtp - limit) - 0.05, ceilingStepDb);
            settings.ceilingDbtp = std::max (lowestCeilingDbtp, std::min (lowered, settings.ceilingDbtp - ceilingStepDb));
            above.reset(); // measured at a higher ceiling: the loudness there may now be lower
        }

        if (! target.integratedLufs || loudnessMet)
            continue;

        const double wanted = *target.integratedLufs;
        const Point point { result.settings.gainDb, measured.integratedLufs };
        const auto previous = point.lufs < wanted ? below : above;
        if (point.lufs < wanted)
        {
            if (point.gainDb >= highestGainDb - 1.0e-9)
            {
                result.unreachableReason = "reaching " + level (wanted) +
                                           " LUFS needs more than +24 dB of input gain: at +24 dB the output measures " +
                                           level (point.lufs) + " LUFS, " + juce::String (wanted - point.lufs, 1) + " LU short";
                return result;
            }
            below = point;
        }
        else
        {
            if (point.gainDb <= lowestGainDb + 1.0e-9)
            {
                result.unreachableReason = "the output is louder than " + level (wanted) + " LUFS even at 0 dB input gain (" +
                                           level (point.lufs) + " LUFS, " + juce::String (point.lufs - wanted, 1) +
                                           " LU over), and the input gain does not go below 0 dB";
                return result;
            }
            above = point;
        }
        if (previous && std::abs (point.gainDb - previous->gainDb) > 1.0e-9)
            slope = juce::jlimit (0.05, 1.0, (point.lufs - previous->lufs) / (point.gainDb - previous->gainDb));

        double next;
        if (below && above)
        {
            // Secant between the bracket's ends, kept inside its middle part so that it always shrinks.
            const double width = above->gainDb - below->gainDb;
            const double secant = below->gainDb + (wanted - below->lufs) * width / (above->lufs - below->lufs);
            next = juce::jlimit (below->gainDb + 0.1 * width, above->gainDb - 0.1 * width, secant);
        }
        else
        {
            // One side only: step by the missing loudness over the slope, a fifth further, to bracket it.
            next = point.gainDb + 1.2 * (wanted - point.lufs) / slope;
        }
        next = roundToStep (juce::jlimit (lowestGainDb, highestGainDb, next), gainStepDb);
        if (std::abs (next - point.gainDb) < 0.5 * gainStepDb && ! (below && above && above->gainDb - below->gainDb <= gainStepDb + 1.0e-9))
            next = roundToStep (point.gainDb + (point.lufs < wanted ? gainStepDb : -gainStepDb), gainStepDb);
        if (below && above && above->gainDb - below->gainDb <= gainStepDb + 1.0e-9)
        {
            result.unreachableReason = "no input gain in the plug-in's steps of " + juce::String (gainStepDb) + " dB lands within " +
                                       juce::String (loudnessToleranceLu) + " LU of " + level (wanted) + " LUFS";
            return result;
        }
        settings.gainDb = next;
    }

    result.unreachableReason = "no settings met the target within " + juce::String (maximumPasses) + " renders (the last measured " +
                               level (result.measured.integratedLufs) + " LUFS, true peak " + level (result.measured.truePeakDbtp) +
                               " dBTP)";
    return result;
}
} // namespace Delivery
