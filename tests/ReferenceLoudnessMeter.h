/*
 * Measures loudness. Each channel goes through two biquads in series, computed in double, and the
 * squared filtered outputs are summed across channels into one energy value per sample. The
 * energies are kept in a ring of short-term length, with running sums for the momentary window and
 * the short-term window. Readings convert a mean energy to 10·log10(mean) - 0.691, with -100
 * returned for no signal. prepare must run before process, and at most two channels have filters.
 */
#pragma once

// A deliberately plain transcription of the loudness meter's algorithm, kept apart from the
// product so that tests can compare the product with it bit for bit. It has no protection
// against non-finite input: that is what shows the product's protection working.

#include <cmath>
#include <cstddef>
#include <vector>

struct ReferenceLoudnessMeter
{
    struct Section
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

        // Transposed direct form II: z1 and z2 carry the state between calls. The output is
        // rounded to float, so the next section gets float input.
        float run (float in)
        {
            double x = (double) in;
            double y = b0 * x + z1;
            z1 = (b1 * x - a1 * y) + z2;
            z2 = b2 * x - a2 * y;
            return (float) y;
        }
    };

    double sampleRate = 48000;
    std::size_t numChannels = 2;
    Section shelf[2], highPass[2];
    std::vector<double> history;
    std::size_t momentaryLength = 0, shortTermLength = 0, writeIndex = 0, filled = 0;
    double momentarySum = 0, shortTermSum = 0;

    void prepare (double rate, std::size_t n)
    {
        sampleRate = rate;
        numChannels = n;

        double w = 10568.129191116848 / rate;
        double sw = std::sin (w), cw = std::cos (w);
        double A = 1.2589181648578096, Ap1 = 2.2589181648578096, Am1 = 0.2589181648578096, twoA = 2.517836329715619;
        double u = sw / 1.4142 * 2.2440304497558046;
        double a0 = Ap1 - Am1 * cw + u;
        Section s;
        s.b0 = A * (Ap1 + Am1 * cw + u) / a0;
        s.b1 = -twoA * (Am1 + Ap1 * cw) / a0;
        s.b2 = A * (Ap1 + Am1 * cw - u) / a0;
        s.a1 = 2 * (Am1 - Ap1 * cw) / a0;
        s.a2 = (Ap1 - Am1 * cw - u) / a0;

        w = 239.6092716892935 / rate;
        sw = std::sin (w);
        cw = std::cos (w);
        a0 = 1 + sw;
        Section h;
        h.b0 = 0.5 * (1 + cw) / a0;
        h.b1 = -(1 + cw) / a0;
        h.b2 = h.b0;
        h.a1 = -2 * cw / a0;
        h.a2 = (1 - sw) / a0;

        shelf[0] = shelf[1] = s;
        highPass[0] = highPass[1] = h;
        // Window lengths in samples: 0.4 s and 3 s, which at 48 kHz are 19200 and 144000.
        momentaryLength = (std::size_t) (0.4 * rate);
        shortTermLength = (std::size_t) (3 * rate);
        history.assign (shortTermLength, 0.0);
        writeIndex = filled = 0;
        momentarySum = shortTermSum = 0;
    }

    void process (const float* const* ch, std::size_t k, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            double e = 0;
            for (std::size_t c = 0; c < k; ++c)
            {
                float v = highPass[c].run (shelf[c].run (ch[c][i]));
                e = e + (double) v * (double) v;
            }
            // The short-term sum adds the new energy and removes the one being overwritten, which
            // is shortTermLength samples old. Before the ring fills, the removed entries are the
            // zeros from prepare.
            double old = history[writeIndex];
            history[writeIndex] = e;
            momentarySum = momentarySum + e;
            shortTermSum = shortTermSum + (e - old);
            // j points momentaryLength samples back from the newest entry, and that entry leaves
            // the momentary sum. Neither sum is ever recomputed from the ring.
            std::size_t j = (shortTermLength + writeIndex - momentaryLength) % shortTermLength;
            momentarySum = momentarySum - history[j];
            writeIndex = (writeIndex + 1) % shortTermLength;
            // filled stops at shortTermLength and is the divisor until the window is full.
            if (filled < shortTermLength)
                filled = filled + 1;
        }
    }

    static float value (double sum, std::size_t count)
    {
        if (count == 0)
            return -100.0f;
        double m = sum / (double) count;
        // Written as a negated comparison so that NaN also returns -100, as do means at or below
        // 1e-12.
        if (! (m > 1e-12))
            return -100.0f;
        return (float) (10 * std::log10 (m) - 0.691);
    }

    // Divides by the smaller of the momentary window and the number of samples seen, so early
    // readings average only what has arrived.
    float momentary() const { return value (momentarySum, momentaryLength < filled ? momentaryLength : filled); }
    float shortTerm() const { return value (shortTermSum, filled); }
};
