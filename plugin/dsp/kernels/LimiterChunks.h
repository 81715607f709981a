#pragma once

// The fast form of TruePeakLimiter::process: the block is cut into chunks of up to chunkLength
// samples, and each chunk takes steps 1 to 7 of the plain algorithm (LimiterChunkSteps.inl) four
// samples at a time on the baseline instructions, or eight on AVX2. LimiterChunks::run must equal
// PlainLimiter::process (reference/PlainLimiter.h) bit for bit, in the output samples, the gain and
// the delayed samples that later blocks read, for any block sizes and on both instruction sets.
// It can hand every output frame, as it is produced, to a Measure (see NoMeasure), so that another
// stage of the audio path runs alongside the limiter's gain in one pass over the samples
// (LimitAndMeasure.h); the limiter itself knows nothing of what is measured. On its way it notes
// the peaks of the samples it takes in and of those it leaves (TruePeakLimiter::getPeaks), which
// the audio path publishes, so that neither needs a pass of its own.

#include "../DesignConstants.h"
#include "../TruePeakLimiter.h"
#include "CpuFeatures.h"
#include "Lanes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace VornKernels
{
/** Samples worked on together; longer blocks are processed in chunks of this length. */
constexpr std::size_t chunkLength = 512;

/** Room in each plain delay line behind the held samples: the held samples move back to the front of
    the line only when the next chunk would not fit. (A ring needs room for one chunk: see
    LimiterChunks::prepare.) */
constexpr std::size_t lineRoom = 2 * chunkLength;

/** Length of the stretches in which the gain steps through one while the Measure takes the one
    before (see LimiterChunkSteps.inl). */
constexpr std::size_t pipelineLength = 16;

/** How far ahead of the gain steps the input gain glides: two stretches. Its steps may run this far
    past the end of a chunk, into spare work space. */
constexpr std::size_t glideLead = 2 * pipelineLength;

/** The estimate for a sample needs the three peaks before it: the newest three of the previous
    chunk are held in front of the current chunk's peaks, at the end of room for a whole group. */
constexpr std::size_t heldPeaks = 3;
constexpr std::size_t roomBeforePeaks = 8;

constexpr std::size_t maxChannels = TruePeakLimiter::maxChannels;

/** The shortest chunk the AVX2 work takes: a Measure on the wide instructions may start with two
    frames. Shorter chunks take the baseline work. */
constexpr std::size_t shortestWideChunk = 2;

/** What one chunk's work reads and changes of a limiter. */
struct ChunkWork
{
    std::size_t lookahead;
    float attackStep, ceiling, releaseCoeff, inputGainTarget;
    float& inputGain;
    float& gain;
    std::array<float, 4>& peakHistory;
    float* lines[maxChannels] {};
    float *inputGains = nullptr, *peaks = nullptr, *targets = nullptr, *gains = nullptr;
    float* glideAheadTarget = nullptr;   // the target of the glide steps held in inputGains (NaN: none)
    std::size_t* glideAheadAt = nullptr; // where in inputGains they are held
    LimiterPeaks* blockPeaks = nullptr;  // the call's peaks so far, which each chunk's join
};

/** What a chunk's work leaves in each output sample. */
enum class ChunkOutput
{
    limited,    // the limited sample (step 7)
    crossfaded, // the limited sample crossfaded towards the dry one (ChunkCrossfade)
    input,      // the sample already there: the limited samples are not written, and the Measure
                // takes the samples as they stand
};

/** The bypass crossfade that each output frame of a chunk takes before the Measure takes it:
    out = out * (1 - v) + dry * v, with v the ramp's value for the sample, or value throughout where
    there is no ramp. */
struct ChunkCrossfade
{
    const float* dry[maxChannels] {};
    const float* ramp = nullptr;
    float value = 0.0f;
};

/** Measures nothing: the limiter alone. A Measure of the output frames has the same shape: the
    Target it writes into, whether it startsWithTwoFrames (then it is constructed from the target
    and the first two frames; otherwise from the target alone), addWithoutGuards for each further
    frame, finish with the frame count, and OnWideInstructions, the Measure to use in its place
    where the chunk work runs on AVX2. */
struct NoMeasure
{
    using Target = NoMeasure;
    using OnWideInstructions = NoMeasure;
    static constexpr bool startsWithTwoFrames = false;

    template <typename Frame>
    void addWithoutGuards (const Frame&) noexcept
    {
    }

    void finish (std::size_t) noexcept {}
};

// The chunk work four samples at a time on the baseline instructions, eight on AVX2.
#define VORN_KERNEL_STEPS "LimiterChunkSteps.inl"
#include "ForEachInstructionSet.h"
#undef VORN_KERNEL_STEPS
} // namespace VornKernels

/** The chunk loop over a limiter's state (a friend of TruePeakLimiter). */
struct LimiterChunks
{
    /** Sizes the limiter's delay lines, in the storage asked for where the system allows it, and its
        work space for its lookahead. */
    static void prepare (TruePeakLimiter& limiter, DelayLineStorage storage)
    {
        using namespace VornKernels;
        // A chunk works on the L held samples and the n behind them as one array. A ring at least
        // that long holds them without a float appearing twice, wherever in its first turn they start.
        limiter.delay.allocate (limiter.lookahead + chunkLength, limiter.lookahead + lineRoom, storage);
        limiter.lineStart = 0;

        limiter.inputGains.assign (chunkLength + glideLead, 0.0f);
        limiter.peaks.assign (roomBeforePeaks + chunkLength, 0.0f);
        limiter.targets.assign (chunkLength, 0.0f);
        limiter.gains.assign (chunkLength, 0.0f);
    }

    /** Steps 1 to 7 for samples 0 to numSamples-1 of channels 0 to m-1 (m at most the prepared
        count), with the Measure taking every output frame; where the output is crossfaded, each output
        frame is first crossfaded towards the dry input (fade: one pointer per channel and the ramp
        for the whole block); where it is the input, the channels keep their samples, the limiter
        only moves its state on, and the Measure takes the samples as they stand. */
    template <std::size_t m, typename Measure, VornKernels::ChunkOutput output = VornKernels::ChunkOutput::limited>
    static void run (TruePeakLimiter& limiter, float* const* channels, std::size_t numSamples, typename Measure::Target* measureInto,
                     const VornKernels::ChunkCrossfade* fade = nullptr) noexcept
    {
        using namespace VornKernels;
        const auto& delay = limiter.delay;
        const auto lookahead = limiter.lookahead;

        ChunkWork work { lookahead,         limiter.attackStep, limiter.ceiling,    limiter.releaseCoeff, limiter.inputGainTarget,
                         limiter.inputGain, limiter.gain,       limiter.peakHistory };
        work.inputGains = limiter.inputGains.data();
        work.glideAheadTarget = &limiter.glideAheadTarget;
        work.glideAheadAt = &limiter.glideAheadAt;
        limiter.callPeaks = {};
        work.blockPeaks = &limiter.callPeaks;
        work.peaks = limiter.peaks.data();
        work.targets = limiter.targets.data();
        work.gains = limiter.gains.data();

        for (std::size_t start = 0; start < numSamples; start += chunkLength)
        {
            float* chunk[maxChannels] {};
            for (std::size_t ch = 0; ch < m; ++ch)
                chunk[ch] = channels[ch] + start;
            const auto n = std::min (chunkLength, numSamples - start);
            ChunkCrossfade chunkFade {};
            if constexpr (output == ChunkOutput::crossfaded)
            {
                for (std::size_t ch = 0; ch < m; ++ch)
                    chunkFade.dry[ch] = fade->dry[ch] + start;
                chunkFade.ramp = fade->ramp != nullptr ? fade->ramp + start : nullptr;
                chunkFade.value = fade->value;
            }

            // The chunk's gained samples go in behind the L held ones. When the line has no room left
            // for them, the held samples go back to its front first: a ring's are already there, one
            // turn earlier (lineStart is then in its second turn, as a ring is at least L + n long);
            // plain lines copy theirs.
            if (limiter.lineStart + lookahead + n > delay.length())
            {
                if (delay.ringLength() != 0)
                {
                    limiter.lineStart -= delay.ringLength();
                }
                else
                {
                    for (std::size_t ch = 0; ch < limiter.numChannels; ++ch)
                        std::memmove (delay.line (ch), delay.line (ch) + limiter.lineStart, lookahead * sizeof (float));
                    limiter.lineStart = 0;
                }
            }
            work.lines[0] = delay.line (0) + limiter.lineStart;
            work.lines[1] = delay.line (1) + limiter.lineStart;

#if VORN_CAN_BUILD_AVX2
            if (limiter.instructionSet == InstructionSet::avx2 && n >= shortestWideChunk)
                wide::processChunk<m, typename Measure::OnWideInstructions, output> (work, chunk, n, measureInto, &chunkFade);
            else
#endif
                baseline::processChunk<m, Measure, output> (work, chunk, n, measureInto, &chunkFade);

            // The newest L gained samples of each processed line are now the held ones, n samples
            // further on. A line this block does not process keeps its samples in the order a ring of
            // L slots (the plain algorithm's) would: the next sample to read it comes n samples later.
            if constexpr (m < maxChannels)
                for (std::size_t ch = m; ch < limiter.numChannels; ++ch)
                {
                    float* const held = work.lines[ch];
                    std::rotate (held, held + n % lookahead, held + lookahead);
                    std::memmove (held + n, held, lookahead * sizeof (float));
                }
            limiter.lineStart += n;
        }
    }
};
