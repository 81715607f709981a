#pragma once

// Shared by the LV2 tests: a test signal, 32-bit float WAV files through libsndfile, running a
// command, and a bit-for-bit comparison of two signals.

#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace Lv2Test
{
/** Audio as channels of samples. */
using Signal = std::vector<std::vector<float>>;

constexpr int sampleRate = 48000;

/** Two seconds of a quiet tone (nothing is limited, the input gain glides to its setting) followed
    by dense material near full scale (chords, a bass line and noise bursts) that makes the limiter
    work hard; deterministic. The first channel alone is the mono signal. */
inline Signal testSignal (std::size_t numChannels, int length = 3 * sampleRate)
{
    Signal signal (numChannels, std::vector<float> (static_cast<std::size_t> (length)));
    std::uint32_t noise = 12345;
    const auto nextNoise = [&noise]
    {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
    };
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / static_cast<double> (sampleRate);
        float left, right;
        if (i < sampleRate / 2)
        {
            left = static_cast<float> (0.01 * std::sin (twoPi * 440.0 * t));
            right = static_cast<float> (0.01 * std::sin (twoPi * 660.0 * t));
        }
        else
        {
            const double chord = 0.25 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
            const double bass = 0.35 * std::sin (twoPi * 55.0 * t + 0.3 * std::sin (twoPi * 0.5 * t));
            const float hit = (i / 4800) % 3 == 0 ? 0.5f * nextNoise() : 0.05f * nextNoise();
            left = static_cast<float> (chord + bass) + hit;
            right = static_cast<float> (0.9 * chord - bass) - hit;
        }
        signal[0][static_cast<std::size_t> (i)] = left;
        if (numChannels > 1)
            signal[1][static_cast<std::size_t> (i)] = right;
    }
    return signal;
}

/** Writes a 32-bit float WAV file; false on failure. */
inline bool writeWav (const std::string& path, const Signal& signal)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = static_cast<int> (signal.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const std::size_t frames = signal[0].size();
    std::vector<float> interleaved (frames * signal.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t ch = 0; ch < signal.size(); ++ch)
            interleaved[i * signal.size() + ch] = signal[ch][i];
    const auto written = sf_writef_float (file, interleaved.data(), static_cast<sf_count_t> (frames));
    return sf_close (file) == 0 && written == static_cast<sf_count_t> (frames);
}

/** Reads a WAV file's samples as floats (exactly, for a 32-bit float file) and its rate. */
struct Audio
{
    Signal signal;
    int rate = 0;
};
inline std::optional<Audio> readWav (const std::string& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return std::nullopt;
    std::vector<float> interleaved (static_cast<std::size_t> (info.frames * info.channels));
    const auto read = sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);
    if (read != info.frames)
        return std::nullopt;
    Audio audio;
    audio.rate = info.samplerate;
    audio.signal.assign (static_cast<std::size_t> (info.channels), std::vector<float> (static_cast<std::size_t> (info.frames)));
    for (std::size_t i = 0; i < static_cast<std::size_t> (info.frames); ++i)
        for (std::size_t ch = 0; ch < audio.signal.size(); ++ch)
            audio.signal[ch][i] = interleaved[i * audio.signal.size() + ch];
    return audio;
}

/** Where two signals first differ bit for bit (channel, frame), also in shape; none when equal. */
inline std::optional<std::string> firstDifference (const Signal& actual, const Signal& expected)
{
    if (actual.size() != expected.size())
        return std::to_string (actual.size()) + " channels, expected " + std::to_string (expected.size());
    for (std::size_t ch = 0; ch < actual.size(); ++ch)
    {
        if (actual[ch].size() != expected[ch].size())
            return "channel " + std::to_string (ch) + " has " + std::to_string (actual[ch].size()) + " frames, expected " +
                   std::to_string (expected[ch].size());
        for (std::size_t i = 0; i < actual[ch].size(); ++i)
            if (std::memcmp (&actual[ch][i], &expected[ch][i], sizeof (float)) != 0)
                return "channel " + std::to_string (ch) + ", frame " + std::to_string (i) + ": " + std::to_string (actual[ch][i]) +
                       " against " + std::to_string (expected[ch][i]);
    }
    return std::nullopt;
}

/** A shell command's exit status and its standard output and error together. */
struct CommandResult
{
    int status = -1;
    std::string output;
};
inline CommandResult run (const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen ((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread (buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append (buffer.data(), n);
    const int status = pclose (pipe);
    result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

/** A text as one shell word. */
inline std::string quoted (const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return result + "'";
}
} // namespace Lv2Test
