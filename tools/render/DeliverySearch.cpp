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
    double levelDb, lufs;
};
} // namespace

double startingCeiling (const DeliveryTarget& target, const DeliverySettings& start)
{
    // Every sample is clamped to the ceiling, so a ceiling above the limit would let samples pass it.
    if (target.truePeakMaxDbtp)
        return std::max (lowestCeilingDbtp, std::min (start.ceilingDbtp, floorToStep (*target.truePeakMaxDbtp, ceilingStepDb)));
    return start.ceilingDbtp;
}

DeliverySettings atLevel (double levelDb, double ceilingDbtp)
{
    DeliverySettings settings;
    settings.ceilingDbtp = ceilingDbtp;
    if (levelDb < 0.0)
        settings.trimDb = levelDb;
    else
        settings.gainDb = levelDb;
    return settings;
}

double levelOf (const DeliverySettings& settings) { return settings.trimDb + settings.gainDb; }

bool outputIsTheInput (const DeliverySettings& settings, const InputLevels& input)
{
    return settings.gainDb == 0.0 && settings.trimDb == 0.0 &&
           input.samplePeakDbfs + largestEstimateOverSamplePeakDb <= settings.ceilingDbtp;
}

DeliveryResult search (const DeliveryTarget& target, DeliverySettings start, const InputLevels& input,
                       const std::function<DeliveryMeasurement (const DeliverySettings&, const PassRequest&)>& measure)
{
    DeliveryResult result;
    auto settings = start;
    settings.ceilingDbtp = startingCeiling (target, start);
    const double firstCeiling = settings.ceilingDbtp;

    // The first guess: the gain that would bring the input to the target if nothing were limited.
    if (target.integratedLufs)
    {
        const double guess = std::isfinite (input.integratedLufs) ? *target.integratedLufs - input.integratedLufs : highestGainDb;
        settings.gainDb = roundToStep (juce::jlimit (lowestGainDb, highestGainDb, guess), gainStepDb);
    }

    // Where nothing is limited, the output is the input scaled by the level: this predicts whether
    // a render will meet the target, so that it can be kept.
    auto predictsMet = [&] (const DeliverySettings& s)
    {
        const double level = levelOf (s);
        if (input.samplePeakDbfs + level + largestEstimateOverSamplePeakDb > s.ceilingDbtp)
            return false;
        const bool loudness =
            ! target.integratedLufs || std::abs (input.integratedLufs + level - *target.integratedLufs) <= 0.5 * loudnessToleranceLu;
        const bool peak = ! target.truePeakMaxDbtp || input.truePeakDbtp + level <= *target.truePeakMaxDbtp - 0.05;
        return loudness && peak;
    };

    std::optional<Point> below, above; // the loudness bracket at the present ceiling
    double slope = 1.0;                // loudness per dB of level, from the last two points
    bool tooLoudAtZero = false;        // the level may go below 0 dB (into the trim) only then
    std::optional<double> lastDistance;

    int steps = 0;
    while (result.passes < maximumPasses && steps++ < 2 * maximumPasses)
    {
        DeliveryMeasurement measured;
        const bool atZero = settings.gainDb == 0.0 && settings.trimDb == 0.0;
        if (outputIsTheInput (settings, input))
        {
            measured = { input.integratedLufs, input.truePeakDbtp };
            result.lastPassWasFinal = false;
        }
        else if (atZero && settings.ceilingDbtp == firstCeiling && target.integratedLufs && input.outputLufsAtZero &&
                 *input.outputLufsAtZero > *target.integratedLufs + loudnessToleranceLu)
        {
            // Too loud at 0 dB: the target lies in the trim, whatever the true peak is here.
            measured = { *input.outputLufsAtZero, std::numeric_limits<double>::quiet_NaN() };
            result.lastPassWasFinal = false;
        }
        else
        {
            PassRequest request;
            request.likelyFinal = predictsMet (settings) || (lastDistance && *lastDistance <= 5.0 * loudnessToleranceLu);
            request.needsTruePeak = target.truePeakMaxDbtp.has_value();
            measured = measure (settings, request);
            ++result.passes;
            result.lastPassWasFinal = request.likelyFinal;
        }
        result.settings = settings;
        result.measured = measured;

        const bool loudnessMet =
            ! target.integratedLufs || std::abs (measured.integratedLufs - *target.integratedLufs) <= loudnessToleranceLu;
        const bool peakKnown = ! std::isnan (measured.truePeakDbtp);
        const bool peakMet = ! target.truePeakMaxDbtp || ! peakKnown || measured.truePeakDbtp <= *target.truePeakMaxDbtp;
        if (loudnessMet && peakMet && (peakKnown || ! target.truePeakMaxDbtp))
        {
            result.met = true;
            return result;
        }
        lastDistance = (target.integratedLufs ? std::abs (measured.integratedLufs - *target.integratedLufs) : 0.0) +
                       (peakMet ? 0.0 : measured.truePeakDbtp - *target.truePeakMaxDbtp);

        if (! peakMet)
        {
            const double limit = *target.truePeakMaxDbtp;
            if (settings.ceilingDbtp <= lowestCeilingDbtp + 1.0e-9)
            {
                if (! target.integratedLufs)
                {
                    // Only the true peak is asked for: lower the level (the gain, then the trim) by the
                    // excess and a little more.
                    const double lowered = floorToStep (levelOf (settings) - (measured.truePeakDbtp - limit) - 0.05, gainStepDb);
                    if (lowered < lowestTrimDb - 1.0e-9)
                    {
                        result.unreachableReason = "the true-peak limit of " + level (limit) +
                                                   " dBTP is below what a -12 dBTP ceiling achieves " + "even with the input trimmed by " +
                                                   juce::String (lowestTrimDb, 0) + " dB: the output's true peak is " +
                                                   level (measured.truePeakDbtp) + " dBTP";
                        return result;
                    }
                    settings = atLevel (std::min (lowered, levelOf (settings) - gainStepDb), settings.ceilingDbtp);
                    continue;
                }
                if (loudnessMet)
                {
                    result.unreachableReason = "the true-peak limit of " + level (limit) +
                                               " dBTP is below what a -12 dBTP ceiling achieves here: the output's true peak is " +
                                               level (measured.truePeakDbtp) + " dBTP, " + juce::String (measured.truePeakDbtp - limit, 1) +
                                               " dB above the limit" + " at the level the loudness needs";
                    return result;
                }
            }
            else
            {
                // Lower the ceiling by the excess and a little more, at least one step.
                const double lowered = floorToStep (settings.ceilingDbtp - (measured.truePeakDbtp - limit) - 0.05, ceilingStepDb);
                settings.ceilingDbtp = std::max (lowestCeilingDbtp, std::min (lowered, settings.ceilingDbtp - ceilingStepDb));
                above.reset(); // measured at a higher ceiling: the loudness there may now be lower
            }
        }

        if (! target.integratedLufs || loudnessMet)
            continue;

        const double wanted = *target.integratedLufs;
        const Point point { levelOf (result.settings), measured.integratedLufs };
        const auto previous = point.lufs < wanted ? below : above;
        if (point.lufs < wanted)
        {
            if (point.levelDb >= highestGainDb - 1.0e-9)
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
            if (point.levelDb <= lowestTrimDb + 1.0e-9)
            {
                result.unreachableReason = "the output is louder than " + level (wanted) + " LUFS even with the input trimmed by " +
                                           juce::String (lowestTrimDb, 0) + " dB (" + level (point.lufs) + " LUFS, " +
                                           juce::String (point.lufs - wanted, 1) + " LU over)";
                return result;
            }
            if (point.levelDb <= lowestGainDb + 1.0e-9)
                tooLoudAtZero = true;
            above = point;
        }
        if (previous && std::abs (point.levelDb - previous->levelDb) > 1.0e-9)
            slope = juce::jlimit (0.05, 1.0, (point.lufs - previous->lufs) / (point.levelDb - previous->levelDb));

        const double lowestLevel = tooLoudAtZero ? lowestTrimDb : lowestGainDb;
        double next;
        if (below && above)
        {
            // Secant between the bracket's ends, kept inside its middle part so that it always shrinks.
            const double width = above->levelDb - below->levelDb;
            const double secant = below->levelDb + (wanted - below->lufs) * width / (above->lufs - below->lufs);
            next = juce::jlimit (below->levelDb + 0.1 * width, above->levelDb - 0.1 * width, secant);
        }
        else if (point.lufs > wanted && std::abs (point.levelDb - lowestGainDb) <= 1.0e-9)
        {
            // Into the trim from 0 dB of gain: below a level at which the output is too loud, less is
            // limited, and the loudness falls one for one with the trim where nothing is. Where
            // nothing at all is limited at the level the input's own loudness asks for, that level
            // gives the target.
            next = point.levelDb + (wanted - point.lufs);
            const double unlimited = wanted - input.integratedLufs;
            if (unlimited < 0.0 && input.samplePeakDbfs + unlimited + largestEstimateOverSamplePeakDb <= settings.ceilingDbtp)
                next = unlimited;
        }
        else
        {
            // One side only: step by the missing loudness over the slope, a fifth further, to bracket it.
            next = point.levelDb + 1.2 * (wanted - point.lufs) / slope;
        }
        next = roundToStep (juce::jlimit (lowestLevel, highestGainDb, next), gainStepDb);
        if (std::abs (next - point.levelDb) < 0.5 * gainStepDb &&
            ! (below && above && above->levelDb - below->levelDb <= gainStepDb + 1.0e-9))
            next = roundToStep (point.levelDb + (point.lufs < wanted ? gainStepDb : -gainStepDb), gainStepDb);
        if (below && above && above->levelDb - below->levelDb <= gainStepDb + 1.0e-9)
        {
            result.unreachableReason =
                juce::String (below->levelDb < 0.0 ? "no trim in steps of " : "no input gain in the plug-in's steps of ") +
                juce::String (gainStepDb) + " dB lands within " + juce::String (loudnessToleranceLu) + " LU of " + level (wanted) + " LUFS";
            return result;
        }
        settings = atLevel (next, settings.ceilingDbtp);
    }

    result.unreachableReason =
        "no settings met the target within " + juce::String (maximumPasses) + " renders (the last measured " +
        level (result.measured.integratedLufs) + " LUFS" +
        (std::isnan (result.measured.truePeakDbtp) ? juce::String() : ", true peak " + level (result.measured.truePeakDbtp) + " dBTP") +
        ")";
    return result;
}
} // namespace Delivery
