/*
 * Runs the limiter one sample at a time. Input gain is smoothed toward its target, the peak is
 * taken across channels, and a true-peak estimate comes from cubic interpolation of the last four
 * peaks. The gain then moves toward ceiling/peak, stepping down linearly and recovering
 * exponentially, and is applied to samples delayed by the lookahead before a hard clip to
 * ±ceiling. prepare must come before setParameters, because the release coefficient uses
 * sampleRate, and before process. At most two channels fit in delay and x.
 */
#pragma once

// A deliberately plain transcription of the limiter's per-sample algorithm, kept apart from the
// product so that tests can compare the product with it bit for bit. It has no protection
// against non-finite input: it is only ever fed finite samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

struct ReferenceLimiter
{
    double sampleRate = 48000.0;
    std::size_t numChannels = 2;
    std::size_t lookahead = 96;
    std::size_t writePos = 0;
    float attackStep = 0.01f;
    float gain = 1.0f;
    float ceiling = 1.0f;
    float releaseCoeff = 0.99f;
    std::vector<float> delay[2];
    float y[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float inputGain = 1.0f;
    float inputGainTarget = 1.0f;

    void prepare (double rate, std::size_t channels)
    {
        sampleRate = rate;
        numChannels = channels;
        // The lookahead is 2 ms and at least 8 samples: 96 at 48 kHz, 16 at 8 kHz. attackStep lets
        // the gain fall from 1 to 0 within that many samples.
        lookahead = (std::size_t) std::max (0.002 * rate, 8.0);
        attackStep = 1.0f / (float) lookahead;
        delay[0].assign (lookahead, 0.0f);
        delay[1].assign (lookahead, 0.0f);
        writePos = 0;
        gain = inputGain = inputGainTarget = 1.0f;
        y[0] = y[1] = y[2] = y[3] = 0.0f;
    }

    void setParameters (float ceilingDb, float releaseMs, float gainDb)
    {
        ceiling = std::pow (10.0f, ceilingDb / 20.0f);
        // Release is converted from ms to samples, with a floor of 1 ms. At 60 ms and 48 kHz, t is
        // 2880 and releaseCoeff is exp(-1/2880).
        const float t = (float) ((double) std::max (releaseMs, 1.0f) * 0.001 * sampleRate);
        releaseCoeff = std::exp (-1.0f / t);
        inputGainTarget = std::pow (10.0f, gainDb / 20.0f);
    }

    // Catmull-Rom interpolation between h[1] and h[2]: t = 0 returns h[1] and t = 1 returns h[2].
    static float cubic (const float* h, float t)
    {
        const float y0 = h[0], y1 = h[1], y2 = h[2], y3 = h[3];
        return 0.5f * (2.0f * y1 + (y2 - y0) * t + (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3) * (t * t) +
                       (-y0 + 3.0f * y1 - 3.0f * y2 + y3) * (t * t * t));
    }

    void process (float* const* ch, std::size_t m, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            // One-pole smoothing that closes 0.2% of the gap to the target on each sample.
            inputGain = inputGain + (inputGainTarget - inputGain) * 0.002f;
            float p = 0.0f;
            float x[2] = { 0.0f, 0.0f };
            for (std::size_t c = 0; c < m; ++c)
            {
                x[c] = ch[c][i] * inputGain;
                ch[c][i] = x[c];
                p = std::max (std::abs (x[c]), p);
            }
            // The newest peak goes into y[3], and interpolation runs between y[1] and y[2], so the
            // estimate trails the newest sample by one.
            y[0] = y[1];
            y[1] = y[2];
            y[2] = y[3];
            y[3] = p;
            float tp = std::max (y[1], y[2]);
            tp = std::max (tp, std::abs (cubic (y, 0.25f)));
            tp = std::max (tp, std::abs (cubic (y, 0.5f)));
            tp = std::max (tp, std::abs (cubic (y, 0.75f)));
            // For example, a ceiling of 0.966 and a true peak of 1.2 give a target of 0.805; at or
            // below the ceiling the target is 1.
            const float target = tp > ceiling ? ceiling / tp : 1.0f;
            // Falling gain moves by at most attackStep per sample and never goes below target;
            // rising gain closes the gap by a factor of (1 - releaseCoeff) on each sample.
            if (gain > target)
                gain = std::max (gain - attackStep, target);
            else
                gain = target - (target - gain) * releaseCoeff;
            for (std::size_t c = 0; c < m; ++c)
            {
                // The slot is read before it is overwritten, so d is the sample from lookahead
                // samples ago, and the current gain is applied to it.
                const float d = delay[c][writePos];
                delay[c][writePos] = x[c];
                float out = d * gain;
                out = std::min (out, ceiling);
                out = std::max (out, -ceiling);
                ch[c][i] = out;
            }
            writePos = (writePos + 1) % lookahead;
        }
    }
};
