// The framework-free parts of the product that must compute exactly what the framework does, held
// to the framework itself, so that a change of the framework is caught.

#include "BypassRamp.h"
#include "SameBits.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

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
