// The limiter's work on one chunk of samples: steps 1 to 7 of the plain per-sample algorithm
// (PlainLimiter::process in reference/PlainLimiter.h) for up to chunkLength samples, with the
// per-sample steps that do not depend on each other (input gain, linked peak, true-peak estimate
// and gain target, applying the gain and the clamp) done a Group of samples at a time and only the
// gain's attack and release stepped one sample at a time. Its output samples, delay lines, peak
// history and gains must equal the plain function's bit for bit, on every instruction set it is
// compiled for. LimiterChunks.h includes it once for each: the including namespace supplies Group
// (the samples worked on together in steps 2 to 5 and 7), groupSize, and the lane operations of
// Lanes.h (loadGroup, storeGroup, larger, smaller, magnitude, withoutNaN) on a Group.

// The helpers below are forced inline: the chunk work is one long function, and each group's
// targets must be worked out in its registers rather than through a call.

/** Step 2 for one sample, or a group: applies the input gain to each channel's sample, stores the
    gained sample into the channel's delay line and returns the linked peak over the channels. The
    largest magnitude of the samples as they came in joins inputLevel (a NaN sample leaves it as it
    was). */
template <std::size_t channelCount, typename Value>
VORN_ALWAYS_INLINE inline Value gainAndPeak (float* const* input, float* const* lines, std::size_t k, Value inputGain,
                                             Value& inputLevel) noexcept
{
    Value peak {};
    for (std::size_t ch = 0; ch < channelCount; ++ch)
    {
        const Value sample = loadGroup (input[ch] + k, Value {});
        inputLevel = larger (inputLevel, magnitude (sample));
        const Value gained = sample * inputGain;
        storeGroup (lines[ch] + k, gained);
        peak = larger (magnitude (gained), peak);
    }
    return peak;
}

// The Catmull-Rom cubic through y0..y3, evaluated between y1 and y2 at t (with t2 = t * t and
// t3 = t * t * t exact), from its three difference terms: d1 = y2 - y0,
// d2 = 2 * y0 - 5 * y1 + 4 * y2 - y3 and d3 = -y0 + 3 * y1 - 3 * y2 + y3. The terms are shared by
// the three evaluations; the order of operations is part of the result.
template <typename Value>
VORN_ALWAYS_INLINE inline Value catmullRom (Value y1, Value d1, Value d2, Value d3, float t, float t2, float t3) noexcept
{
    return 0.5f * (2.0f * y1 + d1 * t + d2 * t2 + d3 * t3);
}

/** Steps 4 and 5 for one sample, or a group, whose peak history is y0..y3: the true-peak estimate
    between y1 and y2, and the gain that brings it down to the ceiling. */
template <typename Value>
VORN_ALWAYS_INLINE inline Value gainTarget (Value y0, Value y1, Value y2, Value y3, Value ceiling) noexcept
{
    // True-peak estimate between the two middle history values, at three quarter points.
    const Value d1 = y2 - y0;
    const Value d2 = 2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3;
    const Value d3 = -y0 + 3.0f * y1 - 3.0f * y2 + y3;
    const Value p1 = magnitude (catmullRom (y1, d1, d2, d3, 0.25f, 0.0625f, 0.015625f));
    const Value p2 = magnitude (catmullRom (y1, d1, d2, d3, 0.5f, 0.25f, 0.125f));
    const Value p3 = magnitude (catmullRom (y1, d1, d2, d3, 0.75f, 0.5625f, 0.421875f));

    // The largest of y1, y2, p1, p2, p3, taken left to right (the first of equals is kept).
    const Value truePeak = larger (larger (larger (larger (y1, y2), p1), p2), p3);

    // The gain that brings the estimate down to the ceiling, or 1 when it is at or below it (a
    // NaN estimate asks for no reduction either). The quotient is below 1 exactly when the
    // estimate is above the ceiling, so taking the smaller of the two decides without a branch.
    return smaller (Value {} + 1.0f, ceiling / truePeak);
}

/** Step 7's clamp of a gained sample, or a group, to the ceiling. A NaN from the input (or an
    infinite sample met by a zero gain) leaves as silence, so that the host and the meter never
    receive it; finite input never lands there. */
template <typename Value>
VORN_ALWAYS_INLINE inline Value limited (Value sample, float ceiling) noexcept
{
    sample = smaller (sample, Value {} + ceiling);
    sample = larger (sample, -(Value {} + ceiling));
    return withoutNaN (sample);
}

/** Sample k of each channel, as one frame. */
template <std::size_t channelCount>
VORN_ALWAYS_INLINE inline std::array<float, channelCount> frameAt (float* const* channels, std::size_t k) noexcept
{
    std::array<float, channelCount> frame {};
    for (std::size_t ch = 0; ch < channelCount; ++ch)
        frame[ch] = channels[ch][k];
    return frame;
}

/** The Measure of the output frames (or NoMeasure), having measured the first frames (frameOf (k)
    gives frame k): as many as it needs to start (one, or two where it startsWithTwoFrames), which
    measured counts. */
template <typename Measure, typename FrameOf>
inline Measure startMeasuring (typename Measure::Target* measureInto, const FrameOf& frameOf, std::size_t& measured) noexcept
{
    if constexpr (std::is_same_v<Measure, NoMeasure>)
    {
        measured = 1;
        return NoMeasure {};
    }
    else if constexpr (Measure::startsWithTwoFrames)
    {
        measured = 2;
        return Measure (*measureInto, frameOf (0), frameOf (1));
    }
    else
    {
        measured = 1;
        Measure measure (*measureInto);
        measure.addWithoutGuards (frameOf (0));
        return measure;
    }
}

/** Steps 1 to 7 for samples 0 to n-1 (at most one chunk) of channels 0 to m-1, with the Measure
    (or NoMeasure) taking every output frame; where the output is crossfaded, each output sample is
    crossfaded towards the dry one (fade, for the chunk) before it is measured; where it is the
    input, step 7 writes nothing and the Measure takes the samples already there. */
template <std::size_t m, typename Measure, ChunkOutput output>
void processChunk (const ChunkWork& work, float* const* channels, std::size_t n, typename Measure::Target* measureInto,
                   const ChunkCrossfade* fade) noexcept
{
    if (n == 0)
        return;

    const std::size_t held = work.lookahead;
    float* const* const lines = work.lines;
    float* const entering[maxChannels] = { lines[0] + held, lines[1] + held };
    float* const glideGains = work.inputGains;
    static_assert (roomBeforePeaks >= groupSize);
    float* const peak = work.peaks + roomBeforePeaks; // peak[k] for sample k; peak[-3] to peak[-1] held
    float* const target = work.targets;
    auto& history = work.peakHistory;

    // Step 1, the input gain of each sample. Once the glide has settled (a step no longer changes
    // it), it stays where it is until the next block can move its target. While it glides, each
    // gain follows the one before; those steps are taken two stretches ahead, alongside the gain
    // steps of step 6 (below), so that the two chains of dependent operations overlap. The steps
    // run two stretches past the chunk, into spare work space; the chunk's last input gain is the
    // glide's value at its end, and the steps past it are the next chunk's first ones while the
    // target stays where it is, so the next chunk takes them from there.
    const float glideTarget = work.inputGainTarget;
    float glide = work.inputGain;
    const bool gliding = glide + (glideTarget - glide) * LimiterDesign::inputGainGlide != glide;
    if (! gliding)
        std::fill (glideGains, glideGains + n, glide);
    const bool firstStepsTaken = gliding && *work.glideAheadTarget == glideTarget; // by the chunk before
    const auto glideThrough = [&] (std::size_t k) VORN_ALWAYS_INLINE
    { glideGains[k] = glide = glide + (glideTarget - glide) * LimiterDesign::inputGainGlide; };

    // Steps 2 to 5 for samples [begin, end), whose input gains are known; begin is a whole number
    // of groups into the chunk. Steps 2 and 3: the gained samples go into the delay lines behind the
    // held ones, and the linked peaks behind the newest three of the history. Steps 4 and 5: the
    // gain targets, each from its sample's peak and the three before it. Over a whole chunk these
    // are read back from memory once all its peaks are stored. Over a stretch while the gain steps
    // wait for it (targetsFromRegisters), each group's targets are taken from its own peaks and the
    // group before, still in registers: reading them back would straddle two groups just stored,
    // which holds the loads up until the stores have left the core, and the gain steps with them.
    // The last group may reach past the chunk into work space that holds earlier peaks; the
    // targets computed from those are never used.
    peak[-3] = history[1];
    peak[-2] = history[2];
    peak[-1] = history[3];
    // The largest magnitudes of the samples that come in and of those that leave, lane by lane.
    // Each stretch takes them into registers and puts them back, so that they do not hold
    // registers that the gain and meter steps need; they are brought together at the end.
    alignas (32) float inputLevelLanes[groupSize] {}, outputLevelLanes[groupSize] {};
    const auto joinLevels = [] (float* lanes, Group levels, float level) VORN_ALWAYS_INLINE
    {
        storeGroup (lanes, levels);
        lanes[0] = larger (lanes[0], level);
    };
    const Group ceiling = Group {} + work.ceiling;
    const float* const oldestPeaks = peak - heldPeaks; // y0 of sample k; y3 is peak[k]
    const auto gainPeakAndTarget = [&] (std::size_t begin, std::size_t end, auto targetsFromRegisters) VORN_ALWAYS_INLINE
    {
        std::size_t k = begin;
        Group inputLevels = loadGroup (inputLevelLanes, Group {});
        float inputLevel = 0.0f;
        if constexpr (decltype (targetsFromRegisters)::value && groupSize > heldPeaks)
        {
            Group before = loadGroup (peak + k - groupSize, Group {});
            for (; k + groupSize <= end; k += groupSize)
            {
                const Group peaks = gainAndPeak<m> (channels, entering, k, loadGroup (glideGains + k, Group {}), inputLevels);
                storeGroup (peak + k, peaks);
                storeGroup (target + k, gainTarget (shiftedIn<3> (before, peaks), shiftedIn<2> (before, peaks),
                                                    shiftedIn<1> (before, peaks), peaks, ceiling));
                before = peaks;
            }
        }
        const std::size_t rest = k;
        for (; k + groupSize <= end; k += groupSize)
            storeGroup (peak + k, gainAndPeak<m> (channels, entering, k, loadGroup (glideGains + k, Group {}), inputLevels));
        for (; k < end; ++k)
            peak[k] = gainAndPeak<m> (channels, entering, k, glideGains[k], inputLevel);
        joinLevels (inputLevelLanes, inputLevels, inputLevel);
        for (k = rest; k < end; k += groupSize)
            storeGroup (target + k,
                        gainTarget (loadGroup (oldestPeaks + k, Group {}), loadGroup (oldestPeaks + k + 1, Group {}),
                                    loadGroup (oldestPeaks + k + 2, Group {}), loadGroup (oldestPeaks + k + 3, Group {}), ceiling));
    };

    // Steps 6 and 7. The gain follows its own previous value, so it is stepped one sample at a
    // time; the Measure, if any, follows its own state likewise. The chunk is cut into stretches
    // of pipelineLength samples: while the gain steps through one stretch, the Measure takes the
    // output frames of the stretch before, which are already complete, so that the two
    // chains of dependent operations overlap. Applying the gains to the delayed samples needs no
    // order and goes a group at a time once a stretch's gains are known.
    // While the input gain glides, steps 2 to 5 go a stretch at a time, one stretch ahead of the
    // gain steps (and the glide two); once it has settled, they go over the whole chunk first.
    const auto stepsSixAndSeven = [&] (auto glidingThroughTheChunk) VORN_ALWAYS_INLINE
    {
        constexpr bool glides = decltype (glidingThroughTheChunk)::value;
        // The gain is carried in the first lane of a register whose other lanes stay 0, which
        // lets the choice between attack and release be a lane mask rather than a branch that
        // the signal would defeat.
        const Lanes step = Lanes {} + work.attackStep, release = Lanes {} + work.releaseCoeff;
        Lanes currentGain { work.gain };
        float* const gainOf = work.gains;
        float* out[maxChannels] {};
        for (std::size_t ch = 0; ch < m; ++ch)
            out[ch] = channels[ch];

        // Step 6 for sample i: linear attack, never below the target; otherwise exponential
        // release towards it.
        const auto stepGain = [&] (std::size_t i) VORN_ALWAYS_INLINE
        {
            const Lanes t { target[i] };
            const Lanes attacked = larger (currentGain - step, t);
            const Lanes released = t - (t - currentGain) * release;
            currentGain = selectIfGreater (currentGain, t, attacked, released);
            gainOf[i] = firstLane (currentGain);
        };
        // Step 7 for samples [begin, end), and where crossfaded, the bypass crossfade of each
        // output sample towards the dry one: out * (1 - v) + dry * v. Where the output is the
        // input, nothing is written.
        const auto crossfade = [&] (auto limitedSample, std::size_t ch, std::size_t i) VORN_ALWAYS_INLINE
        {
            if constexpr (output == ChunkOutput::crossfaded)
            {
                using Value = decltype (limitedSample);
                const Value v = fade->ramp != nullptr ? loadGroup (fade->ramp + i, Value {}) : Value {} + fade->value;
                return limitedSample * (1.0f - v) + loadGroup (fade->dry[ch] + i, Value {}) * v;
            }
            else
            {
                return limitedSample;
            }
        };
        const auto applyGains = [&] (std::size_t begin, std::size_t end) VORN_ALWAYS_INLINE
        {
            if constexpr (output != ChunkOutput::input)
            {
                Group outputLevels = loadGroup (outputLevelLanes, Group {});
                float outputLevel = 0.0f;
                for (std::size_t ch = 0; ch < m; ++ch)
                {
                    std::size_t i = begin;
                    for (; i + groupSize <= end; i += groupSize)
                    {
                        const Group leaving = crossfade (
                            limited (loadGroup (lines[ch] + i, Group {}) * loadGroup (gainOf + i, Group {}), work.ceiling), ch, i);
                        storeGroup (out[ch] + i, leaving);
                        outputLevels = larger (outputLevels, magnitude (leaving));
                    }
                    for (; i < end; ++i)
                    {
                        out[ch][i] = crossfade (limited (lines[ch][i] * gainOf[i], work.ceiling), ch, i);
                        outputLevel = larger (outputLevel, magnitude (out[ch][i]));
                    }
                }
                joinLevels (outputLevelLanes, outputLevels, outputLevel);
            }
        };

        // The input gains of a stretch's samples are stepped while the gains of the stretch two
        // before are; each stretch is pipelineLength long but the last.
        const auto glideAhead = [&] (std::size_t i) VORN_ALWAYS_INLINE
        {
            if constexpr (glides)
                glideThrough (i + glideLead);
        };
        // Steps 2 to 5 for the stretch after the one ending at end.
        const auto prepareNextStretch = [&] (std::size_t end) VORN_ALWAYS_INLINE
        {
            if constexpr (glides)
                gainPeakAndTarget (end, std::min (n, end + pipelineLength), std::true_type {});
        };

        std::size_t begin = 0, end = std::min (n, pipelineLength);
        if constexpr (glides)
        {
            if (firstStepsTaken)
            {
                std::memmove (glideGains, glideGains + *work.glideAheadAt, glideLead * sizeof (float));
                glide = glideGains[glideLead - 1];
            }
            else
            {
                for (std::size_t k = 0; k < glideLead; ++k)
                    glideThrough (k);
            }
            gainPeakAndTarget (begin, end, std::true_type {});
        }
        else
        {
            gainPeakAndTarget (0, n, std::false_type {});
        }
        for (std::size_t i = begin; i < end; ++i)
        {
            stepGain (i);
            glideAhead (i);
        }
        prepareNextStretch (end);
        applyGains (begin, end);

        const auto frameOf = [&] (std::size_t k) VORN_ALWAYS_INLINE { return frameAt<m> (out, k); };

        std::size_t measured = 0; // output frames measured so far
        Measure measure = startMeasuring<Measure> (measureInto, frameOf, measured);

        while (end < n)
        {
            begin = end;
            end = std::min (n, begin + pipelineLength);

            // As many finished frames are measured as gains are stepped, while there are any.
            const std::size_t together = std::min (end - begin, begin - measured);
            std::size_t i = begin;
            for (; i < begin + together; ++i)
            {
                stepGain (i);
                glideAhead (i);
                measure.addWithoutGuards (frameOf (measured++));
            }
            for (; i < end; ++i)
            {
                stepGain (i);
                glideAhead (i);
            }

            prepareNextStretch (end);
            applyGains (begin, end);
        }
        for (; measured < n; ++measured)
            measure.addWithoutGuards (frameOf (measured));

        work.gain = firstLane (currentGain);
        measure.finish (n);
    };
    if (gliding)
        stepsSixAndSeven (std::true_type {});
    else
        stepsSixAndSeven (std::false_type {});

    if (gliding)
    {
        work.inputGain = glideGains[n - 1];
        *work.glideAheadTarget = glideTarget;
        *work.glideAheadAt = n;
    }
    else
    {
        work.inputGain = glide;
        *work.glideAheadTarget = std::numeric_limits<float>::quiet_NaN();
    }
    const auto last = static_cast<std::ptrdiff_t> (n) - 1;
    history = { peak[last - 3], peak[last - 2], peak[last - 1], peak[last] };

    // Where the output is the input, what leaves is what came in.
    float inputLevel = 0.0f, outputLevel = 0.0f;
    for (std::size_t lane = 0; lane < groupSize; ++lane)
    {
        inputLevel = larger (inputLevel, inputLevelLanes[lane]);
        outputLevel = larger (outputLevel, outputLevelLanes[lane]);
    }
    work.blockPeaks->input = larger (work.blockPeaks->input, inputLevel);
    work.blockPeaks->output = larger (work.blockPeaks->output, output == ChunkOutput::input ? inputLevel : outputLevel);
}
