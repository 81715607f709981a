// The audio path's own work on whole channels, a Group of samples at a time: the largest magnitude
// over a block's channels, and the bypass crossfade of one channel with its ramp values. Each must
// give exactly the plain forms' results (PlainAudioPath's peakOf and crossfade loop,
// reference/PlainAudioPath.h) on finite samples, on every instruction set it is compiled for.
// AudioBlockKernels.h includes it once for each: the including namespace supplies Group, groupSize
// and the lane operations of Lanes.h on a Group.

/** The largest magnitude of samples 0 to numFrames-1 of every channel. A NaN sample counts as no
    level (the rest of the block's peak stands); infinite samples give infinity. Four groups are
    compared at once, in four independent running maxima that serve every channel and meet once at
    the end: the largest magnitude does not depend on the order of comparison. */
inline float peakMagnitude (const float* const* channels, std::size_t numChannels, std::size_t numFrames) noexcept
{
    Group peaks[4] {};
    float peak = 0.0f;
    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        const float* const samples = channels[ch];
        std::size_t i = 0;
        // larger (peak, a NaN) keeps the peak.
        for (; i + 4 * groupSize <= numFrames; i += 4 * groupSize)
            for (std::size_t k = 0; k < 4; ++k)
                peaks[k] = larger (peaks[k], magnitude (loadGroup (samples + i + k * groupSize, Group {})));
        for (; i + groupSize <= numFrames; i += groupSize)
            peaks[0] = larger (peaks[0], magnitude (loadGroup (samples + i, Group {})));
        for (; i < numFrames; ++i)
            peak = larger (peak, magnitude (samples[i]));
    }
    const Group all = larger (larger (peaks[0], peaks[1]), larger (peaks[2], peaks[3]));
    for (std::size_t lane = 0; lane < groupSize; ++lane)
        peak = larger (peak, all[lane]);
    return peak;
}

/** One sample, or a group, of the bypass crossfade: out * (1 - v) + dry * v. Once the fade back to
    the processed signal has ended (v = 0), a non-finite dry sample must not turn the processed one
    into NaN through 0 * inf: that sample keeps the processed value. */
template <typename Value>
VORN_ALWAYS_INLINE inline Value crossfaded (Value out, Value dry, Value v) noexcept
{
    const Value one = Value {} + 1.0f, largest = Value {} + std::numeric_limits<float>::max();
    const Value mixed = out * (one - v) + dry * v;
    return selectIfEqual (v, Value {}, selectUnlessAtMost (magnitude (dry), largest, out, mixed), mixed);
}

/** The bypass crossfade of samples 0 to numFrames-1 of one channel, with the ramp's value for each. */
inline void crossfade (float* out, const float* dry, const float* ramp, std::size_t numFrames) noexcept
{
    std::size_t i = 0;
    for (; i + groupSize <= numFrames; i += groupSize)
        storeGroup (out + i, crossfaded (loadGroup (out + i, Group {}), loadGroup (dry + i, Group {}), loadGroup (ramp + i, Group {})));
    for (; i < numFrames; ++i)
        out[i] = crossfaded (out[i], dry[i], ramp[i]);
}
