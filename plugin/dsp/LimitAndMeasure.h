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
