/*
 * Shared checks for the fuzz targets: the framework is started once, and after each step the
 * processor's raw parameter values and published meter values are tested against fixed ranges. Any
 * breach goes through fail, which prints the invariant's name and value and aborts, so libFuzzer
 * counts it as a crash and saves the input.
 */
#include "FuzzSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport
{
// The function-local static is initialised only on the first call, so later calls create nothing.
void startFramework()
{
    // Never destroyed: it belongs to the process, like a host's message loop.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
}

void fail (const char* what, double value)
{
    std::fprintf (stderr, "VORN invariant broken: %s (value %.9g)\n", what, value);
    // abort rather than exit, so the run ends as a crash that the fuzzer records.
    std::abort();
}

namespace
{
void checkRange (VornProcessor& processor, const char* id, float lowest, float highest)
{
    const float value = processor.apvts.getRawParameterValue (id)->load();
    // Written as a negated conjunction so that NaN, which fails every comparison, is reported too.
    if (! (std::isfinite (value) && value >= lowest && value <= highest))
        fail (id, static_cast<double> (value));
}
} // namespace

void checkParameters (VornProcessor& processor)
{
    checkRange (processor, Params::gainId, ParameterTable::gain.minimum, ParameterTable::gain.maximum);
    checkRange (processor, Params::ceilingId, ParameterTable::ceiling.minimum, ParameterTable::ceiling.maximum);
    checkRange (processor, Params::releaseId, ParameterTable::release.minimum, ParameterTable::release.maximum);
    const float bypass = processor.apvts.getRawParameterValue (Params::bypassId)->load();
    // Exact comparison: any value between the two, such as 0.5, fails.
    if (bypass != 0.0f && bypass != 1.0f)
        fail (Params::bypassId, static_cast<double> (bypass));
}

void checkPublishedValues (const VornProcessor& processor)
{
    const float in = processor.levels.inputPeak.load();
    const float out = processor.levels.outputPeak.load();
    const float reduction = processor.levels.gainReductionDb.load();
    if (! (std::isfinite (in) && in >= 0.0f))
        fail ("published inputPeak", static_cast<double> (in));
    if (! (std::isfinite (out) && out >= 0.0f))
        fail ("published outputPeak", static_cast<double> (out));
    // NaN also fails here, because both comparisons are false for it.
    if (! (reduction >= 0.0f && reduction <= 120.0f))
        fail ("published gainReductionDb", static_cast<double> (reduction));
    if (const float lufs = processor.momentaryLufs.load(); ! std::isfinite (lufs))
        fail ("published momentaryLufs", static_cast<double> (lufs));
    if (const float lufs = processor.shortTermLufs.load(); ! std::isfinite (lufs))
        fail ("published shortTermLufs", static_cast<double> (lufs));
}

float linearCeiling (VornProcessor& processor)
{
    // Decibels to linear gain, for example -3 dB gives about 0.708.
    return std::pow (10.0f, processor.apvts.getRawParameterValue (Params::ceilingId)->load() / 20.0f);
}
} // namespace FuzzSupport
