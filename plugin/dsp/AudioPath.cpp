#include "AudioPath.h"

#include "AudioBlock.h"
#include "LimitAndMeasure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The storage holds at least this many frames, so that a client announcing tiny or no blocks still
// has its longer blocks worked in stretches of a useful length.
constexpr std::size_t shortestStorageFrames = 256;

// A peak as the meters receive it. Finite peaks pass unchanged; an infinite sample from a broken
// upstream source is published as the largest finite level, so that the meters pin at their top,
// as for any overload, instead of receiving a value they cannot draw.
float publishablePeak (float magnitude) noexcept { return std::isfinite (magnitude) ? magnitude : std::numeric_limits<float>::max(); }
} // namespace

void AudioPath::prepare (double sampleRate, std::size_t numChannels, std::size_t maxBlockFrames, InstructionSet instructions)
{
    instructionSet = usableInstructionSet (instructions);
    channelCount = std::clamp<std::size_t> (numChannels, 1, maxChannels);
    limiter.prepare (sampleRate, channelCount, instructions);
    meter.prepare (sampleRate, channelCount, instructions);
    bypassRamp.prepare (sampleRate);

    storageFrames = std::max (maxBlockFrames, shortestStorageFrames);
    for (auto& channel : dry)
        channel.assign (storageFrames, 0.0f);
    rampValues.assign (storageFrames, 0.0f);
}

AudioPathReadings AudioPath::process (float* const* channels, std::size_t numChannels, std::size_t numFrames,
                                      const AudioPathSettings& settings) noexcept
{
    AudioPathReadings readings;
    if (channelCount == 0) // not prepared: nothing to process with
        return readings;

    const auto count = std::min (numChannels, channelCount);
    limiter.setSettings (settings.limiter);

    // The bypass target: a change starts a 10 ms ramp. The limiter runs whether bypassed or not, so
    // that un-bypassing finds it settled; while bypassed or ramping, the crossfade comes between the
    // limiter and the meter, so that loudness is measured on what leaves the plug-in.
    bypassRamp.setTarget (settings.bypassed ? 1.0f : 0.0f);
    BlockPlan plan;
    plan.ramping = bypassRamp.isRamping();
    plan.crossfading = settings.bypassed || plan.ramping;

    float inputPeak = 0.0f, outputPeak = 0.0f;
    for (std::size_t start = 0; start < numFrames; start += storageFrames)
    {
        std::array<float*, maxChannels> stretch {};
        for (std::size_t ch = 0; ch < count; ++ch)
            stretch[ch] = channels[ch] + start;
        const auto peaks = processStretch (stretch.data(), count, std::min (storageFrames, numFrames - start), plan);
        inputPeak = std::max (inputPeak, peaks[0]);
        outputPeak = std::max (outputPeak, peaks[1]);
    }

    // While bypassed the limiter does not act on what the user hears: no gain reduction is shown.
    readings.inputPeak = publishablePeak (inputPeak);
    readings.outputPeak = publishablePeak (outputPeak);
    readings.gainReductionDb =
        settings.bypassed ? 0.0f : -20.0f * std::log10 (std::max (limiter.getGain(), AudioPathDesign::smallestReportedGain));
    readings.momentaryLufs = meter.getMomentaryLufs();
    readings.shortTermLufs = meter.getShortTermLufs();
    return readings;
}

std::array<float, 2> AudioPath::processStretch (float* const* channels, std::size_t numChannels, std::size_t numFrames,
                                                const BlockPlan& plan) noexcept
{
    // The limiter notes the peaks of what it takes in (the input's, before the input gain) and of
    // what it leaves.
    if (! plan.crossfading)
    {
        // Fully engaged, the meter takes each frame as the limiter makes it.
        limitAndMeasure (limiter, meter, channels, numChannels, numFrames);
        return { limiter.getPeaks().input, limiter.getPeaks().output };
    }

    // The ramp's values for the stretch are taken first (none while it rests at its target). One
    // pass can limit, crossfade and measure, reading each dry sample from the channels just before
    // its output replaces it; where it cannot, a dry copy is kept and the three steps run one after
    // the other with the same ramp values.
    const float* ramp = plan.ramping ? takeRampValues (numFrames) : nullptr;
    const BypassCrossfade inPlace { channels, ramp, bypassRamp.getTarget() };
    if (limitCrossfadeAndMeasure (limiter, meter, channels, numChannels, numFrames, inPlace))
        return { limiter.getPeaks().input, limiter.getPeaks().output };

    // The dry copy is taken before the limiter: bypass crossfades to the untouched, undelayed input.
    for (std::size_t ch = 0; ch < numChannels; ++ch)
        std::copy_n (channels[ch], numFrames, dry[ch].data());
    limiter.process (channels, numChannels, numFrames);
    const float inputPeak = limiter.getPeaks().input;
    if (ramp == nullptr)
        ramp = takeRampValues (numFrames); // at rest: the target for every frame
    for (std::size_t ch = 0; ch < numChannels; ++ch)
        AudioBlock::crossfade (channels[ch], dry[ch].data(), ramp, numFrames, instructionSet);
    meter.process (channels, std::min (meter.getNumChannels(), numChannels), numFrames);
    return { inputPeak, AudioBlock::peakMagnitude (channels, numChannels, numFrames, instructionSet) };
}

const float* AudioPath::takeRampValues (std::size_t numFrames) noexcept
{
    // Stepped on a copy held in registers, then put back: the same steps, without the ramp's state
    // going through memory between samples.
    auto ramp = bypassRamp;
    for (std::size_t i = 0; i < numFrames; ++i)
        rampValues[i] = ramp.next();
    bypassRamp = ramp;
    return rampValues.data();
}
