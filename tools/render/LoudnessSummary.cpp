#include "LoudnessSummary.h"

#include <ebur128.h>

#include <cmath>

struct LoudnessSummary::State
{
    ebur128_state* meter = nullptr;
    int numChannels = 0;
    std::size_t hop = 0;          // frames between two readings of the windows (100 ms)
    std::size_t sinceReading = 0; // frames fed since the last reading
    std::vector<float> interleaved;
    bool readsWindows = true;
    bool measuresTruePeak = true;
    bool finished = false;
    LoudnessFigures figures;
};

namespace
{
double toDecibels (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity(); }
} // namespace

LoudnessSummary::LoudnessSummary (int numChannels, double sampleRate, Contents contents) : state (std::make_unique<State>())
{
    state->numChannels = numChannels;
    state->hop = static_cast<std::size_t> (std::max (1.0, sampleRate / 10.0));
    state->readsWindows = contents == Contents::everything;
    state->measuresTruePeak = contents != Contents::loudness;
    // The momentary and short-term modes stay on in every case: they set the length of the meter's
    // history, over which it sums the gating blocks of the integrated loudness, so that this sum
    // runs in the same order whatever else is measured.
    int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I;
    if (contents != Contents::loudness)
        mode |= EBUR128_MODE_TRUE_PEAK;
    if (contents == Contents::everything)
        mode |= EBUR128_MODE_SAMPLE_PEAK;
    state->meter = ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (sampleRate), mode);
}

LoudnessSummary::~LoudnessSummary()
{
    if (state->meter != nullptr)
        ebur128_destroy (&state->meter);
}

void LoudnessSummary::add (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    if (state->meter == nullptr)
        return;

    int done = 0;
    while (done < numSamples)
    {
        // Feed up to the next 100 ms boundary, then read the windows there.
        const auto room = static_cast<int> (state->hop - state->sinceReading);
        const int n = std::min (numSamples - done, room);
        state->interleaved.resize (static_cast<std::size_t> (n * state->numChannels));
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < state->numChannels; ++ch)
                state->interleaved[static_cast<std::size_t> (i * state->numChannels + ch)] = block.getSample (ch, start + done + i);

        ebur128_add_frames_float (state->meter, state->interleaved.data(), static_cast<std::size_t> (n));
        done += n;
        state->sinceReading += static_cast<std::size_t> (n);
        if (state->sinceReading == state->hop)
        {
            if (state->readsWindows)
                readWindows();
            state->sinceReading = 0;
        }
    }
}

void LoudnessSummary::readWindows()
{
    double momentary = 0.0, shortTerm = 0.0;
    if (ebur128_loudness_momentary (state->meter, &momentary) == EBUR128_SUCCESS && std::isfinite (momentary))
        state->figures.maxMomentaryLufs = std::max (state->figures.maxMomentaryLufs, momentary);
    if (ebur128_loudness_shortterm (state->meter, &shortTerm) == EBUR128_SUCCESS && std::isfinite (shortTerm))
        state->figures.maxShortTermLufs = std::max (state->figures.maxShortTermLufs, shortTerm);
}

LoudnessFigures LoudnessSummary::finish()
{
    if (state->meter == nullptr || state->finished)
        return state->figures;
    state->finished = true;

    if (state->sinceReading > 0 && state->readsWindows)
        readWindows();

    double samplePeak = 0.0, truePeak = 0.0;
    for (int ch = 0; ch < state->numChannels; ++ch)
    {
        double value = 0.0;
        if (ebur128_sample_peak (state->meter, static_cast<unsigned> (ch), &value) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, value);
        if (ebur128_true_peak (state->meter, static_cast<unsigned> (ch), &value) == EBUR128_SUCCESS)
            truePeak = std::max (truePeak, value);
    }
    state->figures.samplePeakDbfs = toDecibels (samplePeak);
    state->figures.truePeakDbtp = state->measuresTruePeak ? toDecibels (truePeak) : std::numeric_limits<double>::quiet_NaN();

    double integrated = 0.0;
    if (ebur128_loudness_global (state->meter, &integrated) == EBUR128_SUCCESS && std::isfinite (integrated))
        state->figures.integratedLufs = integrated;

    return state->figures;
}

void LoudnessSummary::keepOnlyGatingBlocks()
{
    finish();
    // A new rate gives the meter a new audio history sized for it; the gating blocks it has
    // collected stay (only an unfinished block is dropped, and there is none after the last
    // frame). The lowest rate the meter accepts makes that history a few dozen frames long.
    constexpr unsigned long lowestMeterRate = 16;
    if (state->meter != nullptr)
        ebur128_change_parameters (state->meter, static_cast<unsigned> (state->numChannels), lowestMeterRate);
    state->interleaved = {};
}

double LoudnessSummary::integratedOver (const std::vector<const LoudnessSummary*>& parts)
{
    std::vector<ebur128_state*> meters;
    for (const auto* part : parts)
        if (part->state->meter != nullptr)
            meters.push_back (part->state->meter);

    double integrated = -std::numeric_limits<double>::infinity();
    if (! meters.empty() && ebur128_loudness_global_multiple (meters.data(), meters.size(), &integrated) == EBUR128_SUCCESS &&
        std::isfinite (integrated))
        return integrated;
    return -std::numeric_limits<double>::infinity();
}

juce::String formatLevel (double value) { return std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf"); }
