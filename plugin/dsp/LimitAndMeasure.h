#pragma once

#include <cstddef>

class TruePeakLimiter;
class LoudnessMeter;

/** One step of the audio path: the limiter, then the loudness meter on what the limiter made, in
    one pass over the samples. Limits samples 0 to numSamples-1 of channels 0 to numChannels-1 in
    place and measures the limited channels: exactly what limiter.process and then meter.process
    on min (numChannels, meter's channel count) channels give, bit for bit, but each output frame
    is measured as it leaves the limiter, so that the meter's filters run alongside the limiter's
    gain. Where the meter would not measure exactly the limiter's channels, or the ceiling lies
    above full scale (the one pass skips the meter's guards, which only samples within full scale
    make safe to skip), it takes the two calls one after the other. */
void limitAndMeasure (TruePeakLimiter& limiter, LoudnessMeter& meter, float* const* channels, std::size_t numChannels,
                      std::size_t numSamples) noexcept;

/** The bypass crossfade between the limiter and the meter: out = out * (1 - v) + dry * v for each
    sample, with v the ramp's value for the sample (ramp holds one value per sample of the block),
    or value for every sample where ramp is null (a finished ramp). */
struct BypassCrossfade
{
    // The block's untouched input, one pointer per channel. It may be the limited channels
    // themselves: each sample is read as dry before the output sample replaces it.
    const float* const* dry;
    const float* ramp;
    float value;
};

/** The same step while the audio path crossfades towards the dry input (bypassed, or ramping): the
    limiter, the crossfade of its output with the dry input, and the loudness meter on the
    crossfaded output, in one pass over the samples. Gives exactly what limiter.process, the
    crossfade of every limited channel and meter.process on them give, bit for bit, and returns
    true. Where the one pass could not give exactly that (the meter would not measure exactly the
    limiter's channels, the ceiling lies above full scale, or a dry sample lies beyond full scale or
    is not a number, which only the separate steps' guards handle), it does nothing and returns
    false: the caller then takes the steps one after the other. Bypassed with the ramp at rest, with
    the dry samples in place and none of them -0, the channels already hold the output, and the
    limiter's own samples are not written at all. */
bool limitCrossfadeAndMeasure (TruePeakLimiter& limiter, LoudnessMeter& meter, float* const* channels, std::size_t numChannels,
                               std::size_t numSamples, const BypassCrossfade& crossfade) noexcept;
