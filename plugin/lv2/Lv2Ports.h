#pragma once

#include "ParameterTable.h"

#include <array>
#include <cstddef>
#include <cstdint>

/** The ports of VORN's LV2 plug-ins, in index order, for the plug-in and for the Turtle written
    from this file at build time: the table's four parameters as control inputs, then the latency
    and the published values as control outputs, then the audio. Two plug-ins share this layout and
    differ only in their audio ports: a stereo one and a mono one. */
namespace Lv2Ports
{
/** The stereo plug-in's URI and the mono one's. Neither may ever change: hosts save them in their
    projects and pipelines name them on their command lines. */
inline constexpr const char* stereoUri = "urn:zel-audio:vorn";
inline constexpr const char* monoUri = "urn:zel-audio:vorn-mono";

inline constexpr const char* name = "ZEL VORN";
inline constexpr const char* vendor = "ZEL Audio";

/** The version as the VST 3 reports it: 0.1.0. */
inline constexpr int majorVersion = 0, minorVersion = 1, microVersion = 0;

/** Ports 0 to 3: the parameters, in the table's host order. */
inline constexpr std::uint32_t firstParameter = 0;
inline constexpr std::uint32_t numParameters = static_cast<std::uint32_t> (ParameterTable::parameters.size());

/** Port 4: the lookahead in frames, which the plug-in reports as its latency. */
inline constexpr std::uint32_t latency = firstParameter + numParameters;

/** Ports 5 to 9: the values the plug-in publishes after each block. */
enum class Reading
{
    inputPeak,
    outputPeak,
    gainReduction,
    momentaryLoudness,
    shortTermLoudness
};

struct ReadingPort
{
    Reading reading;
    const char* symbol;
    const char* name;
    const char* unit; // "" for a linear level, else the unit's symbol
    float minimum, maximum;
};

/** The published values as control outputs: levels as linear magnitudes (1 = full scale), the
    gain reduction in positive decibels, loudness in LUFS (-100 for silence). The ranges are for
    hosts' displays; a level above full scale is still reported as it is. */
inline constexpr std::array<ReadingPort, 5> readings { {
    { Reading::inputPeak, "input_level", "Input Level", "", 0.0f, 1.0f },
    { Reading::outputPeak, "output_level", "Output Level", "", 0.0f, 1.0f },
    { Reading::gainReduction, "gain_reduction", "Gain Reduction", "dB", 0.0f, 40.0f },
    { Reading::momentaryLoudness, "momentary_loudness", "Momentary Loudness", "LUFS", -100.0f, 0.0f },
    { Reading::shortTermLoudness, "short_term_loudness", "Short-Term Loudness", "LUFS", -100.0f, 0.0f },
} };
inline constexpr std::uint32_t firstReading = latency + 1;

/** Then the audio: all inputs, then all outputs. */
inline constexpr std::uint32_t firstAudio = firstReading + static_cast<std::uint32_t> (readings.size());
inline constexpr std::uint32_t audioInput (std::size_t channel) { return firstAudio + static_cast<std::uint32_t> (channel); }
inline constexpr std::uint32_t audioOutput (std::size_t channel, std::size_t numChannels)
{
    return firstAudio + static_cast<std::uint32_t> (numChannels + channel);
}
inline constexpr std::uint32_t numPorts (std::size_t numChannels) { return firstAudio + static_cast<std::uint32_t> (2 * numChannels); }

/** The audio ports' symbols and names, by layout. */
struct AudioPort
{
    const char* symbol;
    const char* name;
};
inline constexpr std::array<AudioPort, 2> stereoInputs { { { "in_left", "Left In" }, { "in_right", "Right In" } } };
inline constexpr std::array<AudioPort, 2> stereoOutputs { { { "out_left", "Left Out" }, { "out_right", "Right Out" } } };
inline constexpr std::array<AudioPort, 1> monoInputs { { { "in", "In" } } };
inline constexpr std::array<AudioPort, 1> monoOutputs { { { "out", "Out" } } };
} // namespace Lv2Ports
