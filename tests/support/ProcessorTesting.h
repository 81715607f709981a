#pragma once

// Small helpers for driving a VornProcessor in-process as a host would.

#include "PluginProcessor.h"

/** Sets a parameter to a value in its own units, as a host edit (snapped and clamped). */
inline void setParameter (VornProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The accepted layout for a channel count: mono in and out for 1, stereo in and out otherwise. */
inline juce::AudioProcessor::BusesLayout layoutFor (int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}
