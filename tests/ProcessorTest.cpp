/*
 * Drives VornProcessor the way a host would and checks its audio and published readings: lookahead
 * latency, exact delayed pass-through, independence from block size, the bypass crossfade, peaks,
 * gain reduction and loudness. The Host helper sets the bus layout, prepares, then feeds in-place
 * blocks carved from one long buffer, so outputs from differently sized blocks can be compared
 * sample by sample. Several tests run a separate AudioPath or LoudnessMeter over the same samples
 * and require bit-identical results, tying the processor's output and published values to theirs.
 */
#include "AudioPath.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "SameBits.h"
#include "TestBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// Builds a buffer with every sample of every channel set to value.
juce::AudioBuffer<float> constant (int channels, int length, float value)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, length);
    return buffer;
}

/** A processor set up as a host would: layout, prepare, then blocks. */
struct Host
{
    // The layout is set before prepareToPlay, the order a host uses; the tests pass 1 or 2
    // channels.
    explicit Host (double rate = 48000.0, int maxBlock = 512, int channels = 2)
    {
        processor.setBusesLayout (layoutFor (static_cast<int> (channels)));
        processor.prepareToPlay (rate, maxBlock);
    }

    // Processes the whole signal in place, in blocks of the given size.
    void process (juce::AudioBuffer<float>& signal, int blockSize)
    {
        // The last block is shorter when the signal length is not a multiple of blockSize.
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            processBlock (signal, start, juce::jmin (blockSize, signal.getNumSamples() - start));
    }

    void processBlock (juce::AudioBuffer<float>& signal, int start, int length)
    {
        // The block refers into signal's own channel data from offset start, so processing writes
        // straight back into signal and consecutive calls continue one stream.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }

    VornProcessor processor;
    // Stays empty; it is passed only because processBlock takes one.
    juce::MidiBuffer midi;
};
} // namespace

TEST (Processor, ReportsTheLookaheadAsLatency)
{
    // Latency is the lookahead in samples: 2 ms rounded down (88.2 gives 88 at 44.1 kHz, 44.1
    // gives 44 at 22.05 kHz), but at least 8, which the 3 kHz and 1 kHz cases reach.
    const struct
    {
        double rate;
        int latency;
    } cases[] = { { 48000.0, 96 }, { 44100.0, 88 }, { 96000.0, 192 }, { 192000.0, 384 }, { 3000.0, 8 }, { 1000.0, 8 }, { 22050.0, 44 } };
    VornProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // One processor is prepared again for each rate, so the latency must follow every new
        // prepare.
        processor.prepareToPlay (c.rate, 256);
        EXPECT_EQ (processor.getLatencySamples(), c.latency);
    }
}

TEST (Processor, QuietSignalAtUnityGainIsTheInputDelayedByTheLatency)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        Host host (44100.0, 512, channels);
        // At this level the limiter must not act, so with the default 0 dB gain the output is the
        // input shifted by 88 samples, silence first.
        const auto input = noise (channels, 10000, 0.4f, 1);
        auto output = input;
        host.process (output, 512);

        const int latency = host.processor.getLatencySamples();
        ASSERT_EQ (latency, 88);
        // Exact equality: a signal the limiter leaves alone passes through bit for bit.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency)) << ch << " " << i;
    }
}

TEST (Processor, BlocksOfOneSampleGiveTheSameOutputAsOneBlock)
{
    const auto input = noise (2, 6000, 2.5f, 2);
    // Three processors in the same state that differ only in block size; 333 does not divide 6000,
    // so their last block is partial.
    Host whole (48000.0, 6000), single (48000.0, 1), uneven (48000.0, 333);
    for (auto* host : { &whole, &single, &uneven })
    {
        // Raised gain and a short release keep the limiter's gain moving, so the comparison covers
        // gain changes across block boundaries.
        setParameter (host->processor, Params::gainId, 4.0f);
        setParameter (host->processor, Params::releaseId, 20.0f);
    }
    auto a = input, b = input, c = input;
    whole.process (a, 6000);
    single.process (b, 1);
    uneven.process (c, 333);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // Bitwise-equal output means no processing state depends on where blocks start or end.
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << " " << i;
            ASSERT_EQ (a.getSample (ch, i), c.getSample (ch, i)) << ch << " " << i;
        }
}

// Bypass on: over floor(0.01 * rate) samples the output moves linearly from the processed
// signal to the input, then is the input exactly (undelayed, without gain), with no gain
// reduction shown. Off again: the same ramp back to exactly the processed signal.
TEST (Processor, BypassCrossfadesOverTenMillisecondsAndBack)
{
    const struct
    {
        double rate;
        int ramp;
    } cases[] = { { 48000.0, 480 }, { 44100.0, 441 }, { 96000.0, 960 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const int block = 256;
        // Eight ramps long, so the signal covers the dry stretch and both ramps.
        const int length = 8 * c.ramp;
        const auto input = noise (2, length, 3.0f, 9); // heavy limiting: processed differs from dry
        Host toggled (c.rate, block), plain (c.rate, block);
        auto out = input, processed = input;

        // Bypass goes on at the start of the third block and off ten blocks later; that
        // 2560-sample stretch outlasts every ramp here.
        const int onAt = 2 * block, offAt = onAt + 10 * block;
        for (int start = 0; start < length; start += block)
        {
            const int n = juce::jmin (block, length - start);
            if (start == onAt)
                setParameter (toggled.processor, Params::bypassId, 1.0f);
            if (start == offAt)
                setParameter (toggled.processor, Params::bypassId, 0.0f);
            toggled.processBlock (out, start, n);
            plain.processBlock (processed, start, n);

            // The published reduction is read after each block of the toggled processor.
            const float reduction = toggled.processor.levels.gainReductionDb.load();
            if (start >= onAt && start < offAt)
            {
                EXPECT_EQ (reduction, 0.0f) << start;
            }
            else if (start > 2 * block)
            {
                // Reduction shown again after bypass ends; the first blocks before bypass are
                // skipped.
                EXPECT_GT (reduction, 0.0f) << start;
            }
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < onAt; ++i)
                ASSERT_EQ (out.getSample (ch, i), processed.getSample (ch, i));
            for (int k = 0; k < c.ramp; ++k)
            {
                // Step k uses v = (k + 1) / ramp, so the first bypassed sample already moves one
                // step and step ramp - 1 reaches v = 1.
                const float v = (float) (k + 1) / (float) c.ramp;
                const int i = onAt + k;
                const float expected = processed.getSample (ch, i) * (1.0f - v) + input.getSample (ch, i) * v;
                ASSERT_NEAR (out.getSample (ch, i), expected, 3e-5f) << "ramp to dry, step " << k;
            }
            // The second-to-last ramp sample still mixes, with v = (ramp - 1) / ramp, which shows
            // the ramp is not shorter than expected.
            ASSERT_NE (out.getSample (ch, onAt + c.ramp - 2), input.getSample (ch, onAt + c.ramp - 2));
            // From step ramp - 1, where v = 1, the output is the input exactly.
            for (int i = onAt + c.ramp - 1; i < offAt; ++i)
                ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i)) << "dry at " << i;
            for (int k = 0; k < c.ramp; ++k)
            {
                // The ramp back mirrors the first: v falls one step per sample and reaches 0 at
                // step ramp - 1.
                const float v = 1.0f - (float) (k + 1) / (float) c.ramp;
                const int i = offAt + k;
                const float expected = processed.getSample (ch, i) * (1.0f - v) + input.getSample (ch, i) * v;
                ASSERT_NEAR (out.getSample (ch, i), expected, 3e-5f) << "ramp back, step " << k;
            }
            // Matching plain's output exactly shows the toggled processor's limiter kept running
            // on the input throughout the bypass.
            for (int i = offAt + c.ramp - 1; i < length; ++i)
                ASSERT_EQ (out.getSample (ch, i), processed.getSample (ch, i)) << "processed at " << i;
        }
    }
}

TEST (Processor, BypassRestoredBeforeTheFirstPrepareStillFadesIn)
{
    VornProcessor processor;
    // Bypass is set before any prepare, as when a host restores saved state first.
    setParameter (processor, Params::bypassId, 1.0f);
    // At 48 kHz the ramp is 480 samples and the latency 96.
    processor.prepareToPlay (48000.0, 1024);

    const auto input = noise (2, 1024, 0.5f, 4);
    auto out = input;
    juce::MidiBuffer midi;
    processor.processBlock (out, midi);

    // The processed side is still silent (empty delay line), so the output is v times the input.
    for (int i = 0; i < 96; ++i)
        ASSERT_NEAR (out.getSample (0, i), input.getSample (0, i) * (float) (i + 1) / 480.0f, 1e-6f) << i;
    // From sample 479, v = 480 / 480 = 1 and the output is the input exactly; only the first 96
    // samples are checked above, because after the latency the processed side carries signal.
    for (int i = 479; i < 1024; ++i)
        ASSERT_EQ (out.getSample (1, i), input.getSample (1, i)) << i;
}

TEST (Processor, EmptyBlockLeavesTheLimiterAndStartsABypassRamp)
{
    const auto input = noise (2, 2048, 3.0f, 5);
    Host withEmpty, without;
    auto a = input, b = input;
    // Both processors limit the same first 1024 samples and end in the same state.
    withEmpty.processBlock (a, 0, 1024);
    without.processBlock (b, 0, 1024);

    const float reductionBefore = withEmpty.processor.levels.gainReductionDb.load();
    ASSERT_GT (reductionBefore, 0.0f);
    ASSERT_GT (withEmpty.processor.levels.inputPeak.load(), 0.0f);

    // A zero-length block, as hosts may send.
    juce::AudioBuffer<float> empty (2, 0);
    withEmpty.processor.processBlock (empty, withEmpty.midi);
    // An empty block publishes zero peaks but leaves the shown gain reduction as it was.
    EXPECT_EQ (withEmpty.processor.levels.inputPeak.load(), 0.0f);
    EXPECT_EQ (withEmpty.processor.levels.outputPeak.load(), 0.0f);
    EXPECT_EQ (withEmpty.processor.levels.gainReductionDb.load(), reductionBefore);

    withEmpty.processBlock (a, 1024, 1024);
    without.processBlock (b, 1024, 1024);
    // Identical output afterwards shows the empty block left the limiter's state untouched.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));

    // A bypass change arriving with an empty block starts the ramp from the next samples on.
    setParameter (withEmpty.processor, Params::bypassId, 1.0f);
    withEmpty.processor.processBlock (empty, withEmpty.midi);
    // The bypass change takes effect without any samples: the reduction shown drops to 0 at once.
    EXPECT_EQ (withEmpty.processor.levels.gainReductionDb.load(), 0.0f);
    auto c = noise (2, 480, 0.5f, 6);
    const auto dry = c;
    withEmpty.processBlock (c, 0, 480);
    // Sample 479 is step 480 of 480, so it is exactly dry; the sample before is still mixed.
    EXPECT_EQ (c.getSample (0, 479), dry.getSample (0, 479));
    EXPECT_NE (c.getSample (0, 478), dry.getSample (0, 478));
}

TEST (Processor, PublishesInputPeakBeforeTheGainAndOutputPeakAfterTheLimiter)
{
    Host host;
    setParameter (host.processor, Params::gainId, 6.0f);
    // Full scale on both channels, with one sample of channel 1 flipped to -1.
    auto signal = constant (2, 512, 1.0f);
    signal.setSample (1, 100, -1.0f);
    for (int block = 0; block < 20; ++block)
    {
        auto b = signal;
        host.process (b, 512);
        // The input peak stays 1 despite the 6 dB gain: it is measured before the gain and by
        // magnitude, so -1 counts as 1.
        EXPECT_EQ (host.processor.levels.inputPeak.load(), 1.0f);
        // 10^(-1/20), about 0.891, is the default -1 dB ceiling.
        EXPECT_LE (host.processor.levels.outputPeak.load(), std::pow (10.0f, -1.0f / 20.0f));
    }
    // By the end the output sits near the ceiling rather than far below it.
    EXPECT_GT (host.processor.levels.outputPeak.load(), 0.8f);

    // The reduction shown is that of the limiter's gain after the block: the input, gained
    // by +6 dB, is held at the -1 dB ceiling, so 7 dB once the input gain has glided there.
    EXPECT_NEAR (host.processor.levels.gainReductionDb.load(), 7.0f, 0.01f);
}

TEST (Processor, GainReductionOfTheWorkedOverload)
{
    // Constant 2.0 into a 0 dB ceiling: the limiter settles at exactly half gain.
    Host host;
    setParameter (host.processor, Params::ceilingId, 0.0f);
    auto signal = constant (2, 512, 2.0f);
    host.process (signal, 512);
    // 2.0 needs gain 0.5 to reach the ceiling of 1.0, and 20 * log10(2) is about 6.02 dB; the
    // comparison is exact.
    EXPECT_EQ (host.processor.levels.gainReductionDb.load(), -20.0f * std::log10 (0.5f));
    EXPECT_EQ (signal.getSample (0, 511), 1.0f);
    // The 96-sample latency at 48 kHz gives silence first; sample 96 is the first input sample,
    // already limited to 1.0 because the lookahead lets the gain drop before it leaves.
    EXPECT_EQ (signal.getSample (1, 95), 0.0f);
    EXPECT_EQ (signal.getSample (1, 96), 1.0f);
}

TEST (Processor, MonoLimitsItsOnlyChannel)
{
    Host mono (48000.0, 512, 1);
    EXPECT_EQ (mono.processor.getTotalNumOutputChannels(), 1);
    setParameter (mono.processor, Params::ceilingId, 0.0f);
    auto signal = constant (1, 512, 2.0f);
    mono.process (signal, 512);
    // Sample 200 lies past the latency, where the limited signal has arrived.
    EXPECT_EQ (signal.getSample (0, 200), 1.0f);
    EXPECT_EQ (mono.processor.levels.outputPeak.load(), 1.0f);
}

TEST (Processor, StereoWithOneSilentChannelTakesTheLoudChannelsGain)
{
    Host host;
    setParameter (host.processor, Params::ceilingId, 0.0f);
    auto signal = constant (2, 512, 2.0f);
    juce::FloatVectorOperations::fill (signal.getWritePointer (1), 0.5f, 512);
    host.process (signal, 512);
    // The loud channel's 0.5 gain also applies to the quiet one, giving 0.5 * 0.5 = 0.25 although
    // 0.5 alone is under the ceiling: both channels share one gain.
    EXPECT_EQ (signal.getSample (1, 400), 0.25f);
    EXPECT_EQ (signal.getSample (0, 400), 1.0f);
}

// Whatever arrives from upstream, the processed output is finite and within the ceiling.
TEST (Processor, NonFiniteInputStaysOutOfTheProcessedOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Host host;
    setParameter (host.processor, Params::gainId, 24.0f);
    setParameter (host.processor, Params::ceilingId, -3.0f);
    // -3 dB is about 0.708 in linear terms.
    const float ceiling = std::pow (10.0f, -3.0f / 20.0f);

    auto signal = noise (2, 48000, 1.0f, 8);
    // 200 bad samples 37 apart from sample 5000, alternating channels and cycling through NaN,
    // +infinity and -infinity.
    for (int i = 0; i < 200; ++i)
        signal.setSample (i % 2, 5000 + 37 * i, i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf));
    host.process (signal, 512);

    // Every sample is checked, including those around the bad ones, with gain at its 24 dB
    // maximum.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (signal.getSample (ch, i)) && std::abs (signal.getSample (ch, i)) <= ceiling) << ch << " " << i;
    // The published reduction must stay finite too.
    EXPECT_TRUE (std::isfinite (host.processor.levels.gainReductionDb.load()));
}

TEST (Processor, LargerBlockThanPreparedIsProcessed)
{
    // Prepared for 64 samples but fed 4096-sample blocks, the processor must match one prepared
    // for 4096.
    Host small (48000.0, 64), large (48000.0, 4096);
    const auto input = noise (2, 4096, 2.0f, 12);
    auto a = input, b = input;
    small.process (a, 4096);
    large.process (b, 4096);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));
}

// The processor is the framework's face of the audio path: its output and published values are
// the path's, for the parameters' values as the path reads them, through programme material,
// parameter and bypass changes, blocks longer than announced and blocks the framework has flagged
// as cleared.
TEST (Processor, OutputAndPublishedValuesAreTheAudioPaths)
{
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        const double rate = 44100.0;
        const int maxBlock = 512;
        Host host (rate, maxBlock, channels);
        AudioPath path;
        // The reference path is prepared with the same rate, channel count and maximum block size
        // as the processor.
        path.prepare (rate, static_cast<std::size_t> (channels), maxBlock);

        auto processed = noise (channels, 60000, 1.5f, 21);
        auto expected = processed;
        std::mt19937 rng (5);
        // Block sizes run up to twice the prepared maximum and include zero-length blocks.
        std::uniform_int_distribution<int> blockSizes (0, 2 * maxBlock);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        int block = 0;
        for (int start = 0; start < processed.getNumSamples(); ++block)
        {
            // Every fifth block sets new random gain, ceiling and release across their full
            // ranges.
            if (block % 5 == 0)
            {
                setParameter (host.processor, Params::gainId, 24.0f * unit (rng));
                setParameter (host.processor, Params::ceilingId, -12.0f * unit (rng));
                setParameter (host.processor, Params::releaseId, 1000.0f * unit (rng));
            }
            // Every ninth block from the fourth switches bypass on or off at random.
            if (block % 9 == 4)
                setParameter (host.processor, Params::bypassId, unit (rng) < 0.5f ? 1.0f : 0.0f);

            const int length = juce::jmin (blockSizes (rng), processed.getNumSamples() - start);
            // Every thirteenth block from the sixth is zeroed in both buffers, so the two inputs
            // still agree.
            if (block % 13 == 6)
                for (auto* signal : { &processed, &expected })
                    for (int ch = 0; ch < channels; ++ch)
                        signal->clear (ch, start, length);

            juce::AudioBuffer<float> hostBlock (processed.getArrayOfWritePointers(), channels, start, length);
            if (block % 13 == 6)
                hostBlock.clear(); // flagged as cleared
            host.processor.processBlock (hostBlock, host.midi);

            AudioPathReadings readings;
            {
                // Both sides must treat denormals alike for the bitwise comparisons to hold.
                juce::ScopedNoDenormals noDenormals;
                juce::AudioBuffer<float> pathBlock (expected.getArrayOfWritePointers(), channels, start, length);
                // The path gets the parameter values read from the processor's apvts after its
                // block, the same values the processor used.
                readings = path.process (pathBlock.getArrayOfWritePointers(), static_cast<std::size_t> (channels),
                                         static_cast<std::size_t> (length), Params::RawValues (host.processor.apvts).read());
            }

            SCOPED_TRACE (block);
            // Each published reading is compared after every block, including empty and cleared
            // ones.
            ASSERT_TRUE (sameBits (host.processor.levels.inputPeak.load(), readings.inputPeak));
            ASSERT_TRUE (sameBits (host.processor.levels.outputPeak.load(), readings.outputPeak));
            ASSERT_TRUE (sameBits (host.processor.levels.gainReductionDb.load(), readings.gainReductionDb));
            ASSERT_TRUE (sameBits (host.processor.momentaryLufs.load(), readings.momentaryLufs));
            ASSERT_TRUE (sameBits (host.processor.shortTermLufs.load(), readings.shortTermLufs));
            start += length;
        }
        // Finally the whole output must equal the path's bit for bit.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < processed.getNumSamples(); ++i)
                ASSERT_TRUE (sameBits (processed.getSample (ch, i), expected.getSample (ch, i))) << ch << " " << i;
    }
}

namespace
{
// What a meter of its own reads on the processor's output, block by block, under the same
// floating-point mode as the audio path.
struct OutputMeter
{
    OutputMeter (double rate, std::size_t channels) { meter.prepare (rate, channels); }

    void measure (const juce::AudioBuffer<float>& signal, int start, int length)
    {
        juce::ScopedNoDenormals noDenormals;
        // For a mono signal both pointers refer to channel 0; the channel count passed tells the
        // meter how many to read.
        const float* channels[2] = { signal.getReadPointer (0, start), signal.getReadPointer (signal.getNumChannels() - 1, start) };
        meter.process (channels, static_cast<std::size_t> (signal.getNumChannels()), static_cast<std::size_t> (length));
    }

    LoudnessMeter meter;
};
} // namespace

TEST (ProcessorLoudness, ReadsMinus100BeforeTheFirstBlock)
{
    Host host;
    // Before any audio the loudness readings sit at their -100 floor.
    EXPECT_EQ (host.processor.momentaryLufs.load(), -100.0f);
    EXPECT_EQ (host.processor.shortTermLufs.load(), -100.0f);
}

// The published values are those of the final output, after limiting and the bypass crossfade,
// on every channel of a mono or stereo bus, at the prepared rate, after every block.
TEST (ProcessorLoudness, PublishesTheLoudnessOfTheFinalOutputAfterEveryBlock)
{
    const struct
    {
        double rate;
        int channels;
        float gainDb;
        bool bypassMidway;
    } cases[] = { { 48000.0, 2, 12.0f, false }, { 44100.0, 1, 6.0f, false }, { 96000.0, 2, 18.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const int block = 500;
        // 3.5 s, longer than the 3 s short-term window.
        const int length = static_cast<int> (3.5 * c.rate);
        Host host (c.rate, block, c.channels);
        setParameter (host.processor, Params::gainId, c.gainDb);
        OutputMeter expected (c.rate, static_cast<std::size_t> (c.channels));

        auto signal = noise (c.channels, length, 0.8f, 21);
        for (int start = 0; start < length; start += block)
        {
            const int n = juce::jmin (block, length - start);
            // In the 96 kHz case, 336000 / 2 = 168000 is a multiple of 500, so the check hits
            // exactly one block start.
            if (c.bypassMidway && start == length / 2)
                setParameter (host.processor, Params::bypassId, 1.0f);
            host.processBlock (signal, start, n);
            // The meter measures after processBlock has written in place, so it reads the final
            // output.
            expected.measure (signal, start, n);
            ASSERT_TRUE (sameBits (host.processor.momentaryLufs.load(), expected.meter.getMomentaryLufs())) << start;
            ASSERT_TRUE (sameBits (host.processor.shortTermLufs.load(), expected.meter.getShortTermLufs())) << start;
        }
        // With 6 to 18 dB of gain the output ends up loud.
        EXPECT_GT (host.processor.momentaryLufs.load(), -20.0f);
    }
}

// A stereo full-scale 997 Hz sine, passed through while bypassed, reads about -0.26 LUFS.
TEST (ProcessorLoudness, FullScale997HzSineOnBothChannelsReadsAboutMinus0Point26)
{
    Host host;
    // Bypass lets the sine reach the meter without limiting.
    setParameter (host.processor, Params::bypassId, 1.0f);
    juce::AudioBuffer<float> signal (2, 48000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            signal.setSample (ch, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / 48000.0));
    host.process (signal, 512);
    // One second of sine fills the 0.4 s window the momentary reading covers.
    EXPECT_NEAR (host.processor.momentaryLufs.load(), -0.26f, 0.005f);
}

// A prepare leaves the published values alone; the next block publishes values of the samples
// since the prepare only, at the new rate.
TEST (ProcessorLoudness, PrepareKeepsThePublishedValuesUntilTheNextBlock)
{
    Host host (48000.0, 1024);
    auto loud = noise (2, 48000, 1.0f, 22);
    host.process (loud, 1024);
    const float momentary = host.processor.momentaryLufs.load(), shortTerm = host.processor.shortTermLufs.load();
    ASSERT_GT (momentary, -10.0f);

    host.processor.prepareToPlay (44100.0, 1024);
    // A prepare alone does not change either published value.
    EXPECT_TRUE (sameBits (host.processor.momentaryLufs.load(), momentary));
    EXPECT_TRUE (sameBits (host.processor.shortTermLufs.load(), shortTerm));

    auto quiet = noise (2, 4410, 0.01f, 23);
    host.process (quiet, 4410);
    // A fresh meter at the new rate, fed only the quiet block: matching it shows the prepare reset
    // the processor's meter.
    OutputMeter expected (44100.0, 2);
    expected.measure (quiet, 0, 4410);
    EXPECT_TRUE (sameBits (host.processor.momentaryLufs.load(), expected.meter.getMomentaryLufs()));
    EXPECT_TRUE (sameBits (host.processor.shortTermLufs.load(), expected.meter.getShortTermLufs()));
    // Nothing of the loud history before the prepare remains.
    EXPECT_LT (host.processor.momentaryLufs.load(), -30.0f);
}

TEST (ProcessorLoudness, EmptyBlockRepublishesWithoutChangingTheMeter)
{
    const auto input = noise (2, 8192, 0.5f, 24);
    Host withEmpty, without;
    auto a = input, b = input;
    withEmpty.process (a, 4096);
    without.process (b, 4096);
    const float momentary = withEmpty.processor.momentaryLufs.load(), shortTerm = withEmpty.processor.shortTermLufs.load();

    // Overwritten here, so that only a store in the empty block can bring the values back.
    withEmpty.processor.momentaryLufs.store (12.0f);
    withEmpty.processor.shortTermLufs.store (12.0f);
    juce::AudioBuffer<float> empty (2, 0);
    // The empty block stores its readings again, restoring the values overwritten above.
    withEmpty.processor.processBlock (empty, withEmpty.midi);
    EXPECT_TRUE (sameBits (withEmpty.processor.momentaryLufs.load(), momentary));
    EXPECT_TRUE (sameBits (withEmpty.processor.shortTermLufs.load(), shortTerm));

    withEmpty.processBlock (a, 4096, 4096);
    without.processBlock (b, 4096, 4096);
    // Matching the run without the empty block shows the meter's state was left unchanged.
    EXPECT_TRUE (sameBits (withEmpty.processor.momentaryLufs.load(), without.processor.momentaryLufs.load()));
    EXPECT_TRUE (sameBits (withEmpty.processor.shortTermLufs.load(), without.processor.shortTermLufs.load()));
}

// While bypassed the output is the raw input, so a NaN or infinity from upstream reaches the
// meter; the readings still follow the music again once it has left each window.
TEST (ProcessorLoudness, RecoversFromNonFiniteInputWhileBypassed)
{
    const int length = 4 * 48000;
    const auto clean = noise (2, length, 0.5f, 25);
    auto poisoned = clean, reference = clean;
    // Three bad samples close together, on both channels.
    poisoned.setSample (0, 12000, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 12001, std::numeric_limits<float>::infinity());
    poisoned.setSample (0, 12002, -std::numeric_limits<float>::infinity());

    Host host, cleanHost;
    setParameter (host.processor, Params::bypassId, 1.0f);
    setParameter (cleanHost.processor, Params::bypassId, 1.0f);
    for (int start = 0; start < length; start += 480)
    {
        host.processBlock (poisoned, start, 480);
        cleanHost.processBlock (reference, start, 480);
        // 19200 samples is 0.4 s at 48 kHz; once that long past the last bad sample, the momentary
        // reading must match the clean run.
        if (start >= 12002 + 19200)
        {
            ASSERT_NEAR (host.processor.momentaryLufs.load(), cleanHost.processor.momentaryLufs.load(), 0.001f) << start;
        }
        // 144000 samples is 3 s, the span after which the short-term reading must match.
        if (start >= 12002 + 144000)
        {
            ASSERT_NEAR (host.processor.shortTermLufs.load(), cleanHost.processor.shortTermLufs.load(), 0.001f) << start;
        }
    }
    // The final reading follows the music again instead of being stuck at a non-finite or floor
    // value.
    EXPECT_GT (host.processor.momentaryLufs.load(), -10.0f);
}
