/*
 * Checks that the processor exposes the parameters of ParameterTable exactly as the table
 * describes them. The checks cover host order, identifiers, names, defaults, ranges, steps and
 * skew, and the text conversions a host uses to show and type in values. Each test builds a fresh
 * VornProcessor and reaches parameters either through the host-facing list or by identifier
 * through its apvts.
 */
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Looks a parameter up by identifier and throws when it is absent, so a wrong identifier fails the
// test with its name in the message instead of dereferencing null.
juce::RangedAudioParameter& parameter (VornProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *p;
}
} // namespace

TEST (Parameters, FourInHostOrderWithTheirDefaults)
{
    VornProcessor processor;
    const auto& list = processor.getParameters();
    // Hosts address parameters by index, so the count and each entry's position below are part of
    // what is checked.
    ASSERT_EQ (list.size(), 4);

    // The table's identifiers, names and defaults; the normalised default and the label as the
    // framework's parameters show them.
    const struct
    {
        const ParameterTable::Parameter& parameter;
        // Position of the default in 0..1: the ceiling's -1 dB on its unskewed -12..0 range is (-1
        // + 12) / 12 = 11/12; the release default sits on a skewed range, hence the 1e-4 tolerance
        // below.
        float normalisedDefault;
        const char* label;
        int versionHint;
    } expected[] = {
        { ParameterTable::gain, 0.0f, "", 1 },
        { ParameterTable::ceiling, 11.0f / 12.0f, "", 1 },
        { ParameterTable::release, 0.3967f, "ms", 1 },
        { ParameterTable::bypass, 0.0f, "", 1 },
    };

    for (int i = 0; i < 4; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.parameter.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.parameter.id);
        EXPECT_EQ (p->getVersionHint(), e.versionHint);
        // 100 characters is enough that no table name is cut short.
        EXPECT_EQ (p->getName (100), e.parameter.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_NEAR (p->getDefaultValue(), e.normalisedDefault, 1e-4f);
        // Mapping the normalised default back must give the table's default exactly, not merely
        // close to it.
        EXPECT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.parameter.defaultValue);
        // The raw value the audio code reads also starts at the table default.
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (e.parameter.id)->load(), e.parameter.defaultValue);
    }

    // Only the fourth entry, bypass, is a boolean parameter.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (list[3]), nullptr);
}

TEST (Parameters, RangesStepsAndSkew)
{
    VornProcessor processor;
    for (const auto& e : ParameterTable::parameters)
    {
        SCOPED_TRACE (e.id);
        const auto& range = parameter (processor, e.id).getNormalisableRange();
        EXPECT_EQ (range.start, e.minimum);
        EXPECT_EQ (range.end, e.maximum);
        EXPECT_EQ (range.interval, e.step);
        EXPECT_EQ (range.skew, e.skew);
        // Every table entry uses the one-sided skew, not the symmetric one.
        EXPECT_FALSE (range.symmetricSkew);
    }

    auto& release = parameter (processor, Params::releaseId);
    // Checks the arithmetic behind the next expectation: with this skew, 0.5 on the 1..1000 ms
    // range maps to 0.5^2.5 * 999 + 1, about 177.6 ms.
    EXPECT_NEAR (std::pow (0.5f, 2.5f) * 999.0f + 1.0f, 177.6f, 0.05f);
    EXPECT_EQ (release.convertFrom0to1 (0.5f), 178.0f) << "177.6 snapped to the 1 ms step";
    // 0.25^2.5 = 0.03125; times 999 plus 1 gives 32.2, which the 1 ms step rounds to 32.
    EXPECT_EQ (release.convertFrom0to1 (0.25f), 32.0f) << "32.2 snapped";
    // A value off the step grid comes back snapped to it: 150.4 gives 150.
    EXPECT_EQ (release.convertFrom0to1 (release.convertTo0to1 (150.4f)), 150.0f);
}

TEST (Parameters, ValueToText)
{
    VornProcessor processor;
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] = {
        { Params::gainId, 0.0f, "0.0 dB" },
        { Params::gainId, 24.0f, "24.0 dB" },
        { Params::gainId, 3.57f, "3.6 dB" },
        { Params::ceilingId, -1.0f, "-1.0 dBTP" },
        { Params::ceilingId, -0.3f, "-0.3 dBTP" },
        { Params::ceilingId, 0.0f, "0.0 dBTP" },
        { Params::ceilingId, -12.0f, "-12.0 dBTP" },
        { Params::releaseId, 100.0f, "100" },
        { Params::releaseId, 1.0f, "1" },
        { Params::bypassId, 1.0f, "On" },
        { Params::bypassId, 0.0f, "Off" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto& p = parameter (processor, c.id);
        // A maximum length of 0 asks for the full text; release shows a bare integer because its
        // unit is the separate "ms" label checked in the first test.
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 0), juce::String (c.text));
    }

    // The decibel texts are never shortened, whatever length the host asks for.
    EXPECT_EQ (parameter (processor, Params::ceilingId).getText (0.0f, 2), "-12.0 dBTP");
    // Normalised 1 is the gain's 24 dB maximum, as normalised 0 is the ceiling's -12 dB minimum
    // just above.
    EXPECT_EQ (parameter (processor, Params::gainId).getText (1.0f, 3), "24.0 dB");

    // A value set through the host keeps its full step resolution; only the text rounds.
    auto& gain = parameter (processor, Params::gainId);
    gain.setValueNotifyingHost (gain.convertTo0to1 (0.05f));
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (Params::gainId)->load(), 0.05f);
    // The float 0.05 is not exactly halfway between tenths, so the one-decimal text may round
    // either way; the wildcard accepts both.
    EXPECT_TRUE (gain.getCurrentValueAsText().matchesWildcard ("0.? dB", false)) << gain.getCurrentValueAsText();
}

TEST (Parameters, TextToValueClampsIntoTheRange)
{
    VornProcessor processor;
    const struct
    {
        const char* id;
        const char* text;
        float value;
    } cases[] = {
        { Params::ceilingId, "-3.5 dBTP", -3.5f }, { Params::ceilingId, "4", 0.0f },   { Params::ceilingId, "-40", -12.0f },
        { Params::releaseId, "2000", 1000.0f },    { Params::releaseId, "abc", 1.0f }, { Params::releaseId, "250 ms", 250.0f },
        { Params::gainId, "30", 24.0f },           { Params::gainId, "6.5 dB", 6.5f }, { Params::gainId, "-3", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " '" + c.text + "'");
        auto& p = parameter (processor, c.id);
        // Each text goes through getValueForText to 0..1 and back: values beyond the range clamp
        // to its ends (4 to 0, -40 to -12, 2000 to 1000, 30 to 24, -3 to 0), trailing units such
        // as "dBTP" or "ms" are ignored, and the unparsable "abc" lands on release's 1 ms minimum.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.text)), c.value);
    }
}
