#pragma once

#include "DesignConstants.h"

#include <cmath>

/** The bypass crossfade's position, 0 = processed, 1 = dry: a linear ramp over 10 ms that moves
    towards its target in equal steps, one per sample, and lands on the target exactly.

    Its arithmetic is the framework's linear smoother's (SmoothedValue<float, Linear>): the step is
    the distance to the target divided by the steps left, added once per sample, and the last step
    puts the target itself in place. The audio path and its plain statement both step this ramp; a
    framework-linked test holds the two smoothers to the same values, bit for bit. */
class BypassRamp
{
public:
    /** The ramp's length at this rate (floor of 10 ms in samples); the position jumps to the
        target and stays there. */
    void prepare (double sampleRate) noexcept
    {
        rampLength = static_cast<int> (std::floor (AudioPathDesign::bypassRampSeconds * sampleRate));
        current = target;
        stepsLeft = 0;
    }

    /** A new target starts a ramp from the present position; the same target changes nothing. */
    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target)
            return;
        target = newTarget;
        if (rampLength <= 0)
        {
            current = newTarget;
            stepsLeft = 0;
            return;
        }
        stepsLeft = rampLength;
        step = (target - current) / static_cast<float> (stepsLeft);
    }

    bool isRamping() const noexcept { return stepsLeft > 0; }
    float getTarget() const noexcept { return target; }

    /** The position for the next sample. */
    float next() noexcept
    {
        if (! isRamping())
            return target;
        --stepsLeft;
        current = isRamping() ? current + step : target;
        return current;
    }

private:
    int rampLength = 0; // steps from one end to the other
    int stepsLeft = 0;
    float current = 0.0f, target = 0.0f, step = 0.0f;
};
