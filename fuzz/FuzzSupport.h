#pragma once

#include "PluginProcessor.h"

/** What every fuzz target shares: the framework started once per process, and invariant checks
    that end the run as a crash (so that libFuzzer saves the input) when they fail. */
namespace FuzzSupport
{
/** Starts the framework's message manager once; it lives until the process ends. */
void startFramework();

/** Reports the broken invariant and aborts. */
[[noreturn]] void fail (const char* what, double value);

/** Each raw parameter value is finite and inside its range; the switch is 0 or 1. */
void checkParameters (VornProcessor& processor);

/** The published values: levels finite and not negative, gain reduction within 0 to 120 dB,
    loudness finite (-100 standing for no signal). */
void checkPublishedValues (const VornProcessor& processor);

/** The linear ceiling, computed as the limiter computes it from the parameter's raw value. */
float linearCeiling (VornProcessor& processor);
} // namespace FuzzSupport
