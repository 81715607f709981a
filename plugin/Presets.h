#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace Presets
{
/** One factory preset: a name and the parameter values it sets, in natural units, in order. */
struct Preset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values;
};

/** The five factory presets, in program order; built once, never changed. */
const std::vector<Preset>& getFactoryPresets();
} // namespace Presets
