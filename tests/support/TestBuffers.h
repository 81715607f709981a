#pragma once

// The shared test signals as the framework's audio buffers.

#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Uniform white noise between -amplitude and +amplitude, as an audio buffer. */
inline juce::AudioBuffer<float> noise (int channels, int length, float amplitude, unsigned seed)
{
    const auto signal = noiseSignal (static_cast<std::size_t> (channels), static_cast<std::size_t> (length), amplitude, seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        std::copy (signal[static_cast<std::size_t> (ch)].begin(), signal[static_cast<std::size_t> (ch)].end(), buffer.getWritePointer (ch));
    return buffer;
}
