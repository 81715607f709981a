#include "SettingTable.h"
#include "InstructionPaths.h"
#include "LimiterSettings.h"
#include "ParameterTable.h"
#include "SameBits.h"
#include "TestSignals.h"
#include "TruePeakLimiter.h"
#include "reference/PlainLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
float toGain (float decibels) { return LimiterMath::decibelsToGain (decibels); }
} // namespace

// Every legal value and a set of other values convert to exactly what the conversion itself gives:
// the table only ever stands in for the conversion.
TEST (SettingTable, GivesTheConversionsOwnResultForEveryValue)
{
    const double rate = 44100.0;
    const auto release = [rate] (float releaseMs) { return LimiterMath::releaseCoefficient (releaseMs, rate); };
    const struct
    {
        const ParameterTable::Parameter& parameter;
        bool isRelease;
    } cases[] = { { ParameterTable::gain, false }, { ParameterTable::ceiling, false }, { ParameterTable::release, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter.id);
        SettingTable table;
        if (c.isRelease)
            table.fill (c.parameter, release);
        else
            table.fill (c.parameter, toGain);
        const auto direct = [&] (float value) { return c.isRelease ? release (value) : toGain (value); };
        const auto converted = [&] (float value) { return c.isRelease ? table.convert (value, release) : table.convert (value, toGain); };

        const auto steps = static_cast<int> (std::lround ((c.parameter.maximum - c.parameter.minimum) / c.parameter.step));
        for (int i = -2; i <= steps + 2; ++i)
        {
            const float legal = ParameterTable::legalValue (c.parameter, c.parameter.minimum + c.parameter.step * static_cast<float> (i));
            const float between = c.parameter.minimum + c.parameter.step * (static_cast<float> (i) + 0.37f);
            for (const float value : { legal, between, std::nextafter (legal, 1e9f), std::nextafter (legal, -1e9f) })
                ASSERT_TRUE (sameBits (converted (value), direct (value))) << value;
            // A legal value is found in the table: the conversion handed to the lookup is not used.
            ASSERT_NE (table.convert (legal, [] (float) { return -1.0f; }), -1.0f) << legal;
        }
        for (const float value :
             { 0.0f, -0.0f, -1e30f, 1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
            EXPECT_TRUE (sameBits (converted (value), direct (value))) << value;
    }
}

// Automation on the parameters' grid, moving every setting before every block as a host does: the
// limiter, which takes those settings from its tables, still gives the plain algorithm's output.
TEST (SettingTable, LimiterUnderAutomationOnTheGridMatchesThePlainAlgorithm)
{
    for (const auto instructions : bothInstructionSets)
    {
        SCOPED_TRACE (instructionSetName (instructions));
        std::mt19937 rng (77);
        TruePeakLimiter product;
        PlainLimiter reference;
        product.prepare (48000.0, 2, instructions);
        reference.prepare (48000.0, 2);

        auto a = noiseSignal (2, 20000, 2.0f, 5);
        auto b = a;
        const auto legal = [&] (const ParameterTable::Parameter& p)
        { return ParameterTable::legalValue (p, std::uniform_real_distribution<float> (p.minimum, p.maximum) (rng)); };
        for (std::size_t start = 0; start < a[0].size(); start += 64)
        {
            const LimiterSettings settings { legal (ParameterTable::ceiling), legal (ParameterTable::release),
                                             legal (ParameterTable::gain) };
            product.setSettings (settings);
            reference.setSettings (settings);
            const auto n = std::min<std::size_t> (64, a[0].size() - start);
            float* pa[2] = { a[0].data() + start, a[1].data() + start };
            float* pb[2] = { b[0].data() + start, b[1].data() + start };
            product.process (pa, 2, n);
            reference.process (pb, 2, n);
        }
        EXPECT_TRUE (sameSignal (a, b));
        EXPECT_TRUE (sameBits (product.getGain(), reference.gain));
    }
}
