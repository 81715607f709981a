// The framework-free parts of the product that must compute exactly what the framework does, held
// to the framework itself, so that a change of the framework is caught.

#include "BypassRamp.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "SameBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// The bypass ramp steps as the framework's linear smoother over the same ramp length, through
// changes of target at rest, half way and on the last step, at rates whose ramp is long, short or
// empty.
TEST (BypassRamp, StepsAsTheFrameworksLinearSmoother)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 1000.0, 50.0 })
    {
        SCOPED_TRACE (rate);
        BypassRamp ramp;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoother;
        ramp.prepare (rate);
        smoother.reset (rate, AudioPathDesign::bypassRampSeconds);

        const int rampLength = static_cast<int> (std::floor (AudioPathDesign::bypassRampSeconds * rate));
        // Each change of target, and the steps taken after it.
        const struct
        {
            float target;
            int steps;
        } changes[] = { { 1.0f, rampLength + 5 }, { 0.0f, rampLength / 2 },
                        { 1.0f, rampLength / 3 }, { 1.0f, 7 },
                        { 0.0f, rampLength - 1 }, { 1.0f, 1 },
                        { 0.0f, rampLength + 2 } };
        for (const auto& change : changes)
        {
            ramp.setTarget (change.target);
            smoother.setTargetValue (change.target);
            for (int i = 0; i < change.steps; ++i)
            {
                ASSERT_EQ (ramp.isRamping(), smoother.isSmoothing()) << "step " << i;
                ASSERT_TRUE (sameBits (ramp.next(), smoother.getNextValue())) << "step " << i;
            }
            ASSERT_TRUE (sameBits (ramp.getTarget(), smoother.getTargetValue()));
        }
    }
}

// The table of parameters converts and snaps values exactly as the plug-in's framework parameters
// do: to and from a host's normalised position, and what a parameter holds after a host sets it,
// bit for bit, across each range, at its ends and beyond, and at the midpoints between steps.
TEST (ParameterTable, ConvertsAndSnapsAsTheFrameworksParameters)
{
    VornProcessor processor;
    for (const auto& p : ParameterTable::parameters)
    {
        SCOPED_TRACE (p.id);
        auto& parameter = *processor.apvts.getParameter (p.id);
        const float span = p.maximum - p.minimum;

        std::vector<float> values { p.minimum,
                                    p.maximum,
                                    p.defaultValue,
                                    p.minimum - 1.0f,
                                    p.maximum + 1.0f,
                                    p.minimum - 1e30f,
                                    p.maximum + 1e30f,
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    -0.0f,
                                    p.minimum + 0.5f * p.step,
                                    p.maximum - 0.5f * p.step,
                                    std::nextafter (p.minimum + 0.5f * p.step, p.maximum),
                                    std::nextafter (p.minimum + 0.5f * p.step, p.minimum) };
        for (int k = 0; k <= 40; ++k) // across the range, on and between steps
        {
            const float value = p.minimum + span * static_cast<float> (k) / 40.0f + 0.37f * p.step * static_cast<float> (k % 3);
            values.push_back (value);
            const float midpoint = p.minimum + p.step * (std::floor ((value - p.minimum) / p.step) + 0.5f);
            values.push_back (midpoint);
            values.push_back (std::nextafter (midpoint, p.maximum));
        }
        for (const float value : values)
        {
            SCOPED_TRACE (value);
            ASSERT_TRUE (sameBits (ParameterTable::toNormalised (p, value), parameter.convertTo0to1 (value)));

            // What the parameter holds after a host sets it to the value (from its other end first,
            // so that a change is always reported).
            parameter.setValueNotifyingHost (1.0f);
            parameter.setValueNotifyingHost (0.0f);
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
            ASSERT_TRUE (sameBits (ParameterTable::legalValue (p, value), processor.apvts.getRawParameterValue (p.id)->load()));
        }

        for (const float normalised : { -0.5f, 0.0f, 1e-7f, 0.1f, 0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 0.9999999f, 1.0f, 1.5f })
        {
            SCOPED_TRACE (normalised);
            ASSERT_TRUE (sameBits (ParameterTable::fromNormalised (p, normalised), parameter.convertFrom0to1 (normalised)));
        }
    }
}
