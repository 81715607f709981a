#include "AudioBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// The largest magnitude of samples 0 to numFrames-1 of every channel. A NaN sample counts as no
// level (the rest of the block's peak stands); infinite samples give infinity. Sixteen samples are
// compared at once, in four independent running maxima that serve every channel and meet once at
// the end: the largest magnitude does not depend on the order of comparison.
float AudioBlock::peakMagnitude (const float* const* channels, std::size_t numChannels, std::size_t numFrames) noexcept
{
    float peak = 0.0f;
#if defined(__SSE2__)
    const __m128 signBit = _mm_set1_ps (-0.0f);
    __m128 peaks[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
#endif
    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        const float* const samples = channels[ch];
        std::size_t i = 0;
#if defined(__SSE2__)
        const auto magnitudes = [&] (std::size_t at) { return _mm_andnot_ps (signBit, _mm_loadu_ps (samples + at)); };
        for (; i + 16 <= numFrames; i += 16)
            for (std::size_t k = 0; k < 4; ++k)
                peaks[k] = _mm_max_ps (magnitudes (i + 4 * k), peaks[k]); // a NaN keeps peaks[k]
        for (; i + 4 <= numFrames; i += 4)
            peaks[0] = _mm_max_ps (magnitudes (i), peaks[0]);
#endif
        for (; i < numFrames; ++i)
            peak = std::max (peak, std::abs (samples[i])); // a NaN keeps peak
    }
#if defined(__SSE2__)
    __m128 all = _mm_max_ps (_mm_max_ps (peaks[0], peaks[1]), _mm_max_ps (peaks[2], peaks[3]));
    all = _mm_max_ps (all, _mm_movehl_ps (all, all));
    all = _mm_max_ps (all, _mm_shuffle_ps (all, all, 1));
    peak = std::max (peak, _mm_cvtss_f32 (all));
#endif
    return peak;
}

// The bypass crossfade, out = out * (1 - v) + dry * v for each sample with its ramp value v, four
// samples at a time. Once the fade back to the processed signal has ended (v = 0), a non-finite dry
// sample must not turn the processed one into NaN through 0 * inf: that sample keeps the processed
// value; finite samples take the crossfade's arithmetic unchanged.
void AudioBlock::crossfade (float* out, const float* dry, const float* ramp, std::size_t numFrames) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
    const __m128 signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    for (; i + 4 <= numFrames; i += 4)
    {
        const __m128 o = _mm_loadu_ps (out + i), d = _mm_loadu_ps (dry + i), v = _mm_loadu_ps (ramp + i);
        const __m128 mixed = _mm_add_ps (_mm_mul_ps (o, _mm_sub_ps (one, v)), _mm_mul_ps (d, v));
        const __m128 dryFinite = _mm_cmple_ps (_mm_andnot_ps (signBit, d), largest); // a NaN compares false
        const __m128 keep = _mm_andnot_ps (dryFinite, _mm_cmpeq_ps (v, zero));
        _mm_storeu_ps (out + i, _mm_or_ps (_mm_and_ps (keep, o), _mm_andnot_ps (keep, mixed)));
    }
#endif
    for (; i < numFrames; ++i)
        if (! (ramp[i] == 0.0f && ! std::isfinite (dry[i])))
            out[i] = out[i] * (1.0f - ramp[i]) + dry[i] * ramp[i];
}
