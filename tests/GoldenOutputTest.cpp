// The whole audio path against a plain transcription of it, bit for bit: a fixed seeded signal
// through a fixed sequence of settings, block sizes and bypass changes. Every optimisation of the
// audio path must leave this test passing.

#include "InstructionPaths.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "ReferenceLimiter.h"
#include "ReferenceLoudnessMeter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

float magnitude (const std::vector<std::vector<float>>& channels, std::size_t start, std::size_t n)
{
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (std::size_t i = start; i < start + n; ++i)
            peak = std::max (peak, std::abs (channel[i]));
    return peak;
}

/** The audio path written out plainly, step by step, from the plain limiter and meter. */
struct ReferenceProcessor
{
    void prepare (double rate, std::size_t channels)
    {
        numChannels = channels;
        limiter.prepare (rate, channels);
        meter.prepare (rate, channels);
        bypassMix.reset (rate, 0.01);
    }

    void process (std::vector<std::vector<float>>& signal, std::size_t start, std::size_t n, float gainDb, float ceilingDb, float releaseMs,
                  bool bypassed)
    {
        limiter.setParameters (ceilingDb, releaseMs, gainDb);
        inputPeak = magnitude (signal, start, n);
        bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);

        std::vector<std::vector<float>> dry;
        for (auto& channel : signal)
            dry.emplace_back (channel.begin() + static_cast<std::ptrdiff_t> (start),
                              channel.begin() + static_cast<std::ptrdiff_t> (start + n));

        float* pointers[2] = { signal[0].data() + start, numChannels > 1 ? signal[1].data() + start : nullptr };
        limiter.process (pointers, numChannels, n);

        if (bypassed || bypassMix.isSmoothing())
            for (std::size_t i = 0; i < n; ++i)
            {
                const float v = bypassMix.getNextValue();
                for (std::size_t ch = 0; ch < numChannels; ++ch)
                    pointers[ch][i] = pointers[ch][i] * (1.0f - v) + dry[ch][i] * v;
            }

        meter.process (pointers, numChannels, n);
        momentary = meter.momentary();
        shortTerm = meter.shortTerm();
        outputPeak = magnitude (signal, start, n);
        gainReduction = bypassed ? 0.0f : -20.0f * std::log10 (std::max (limiter.gain, 0.000001f));
    }

    std::size_t numChannels = 2;
    ReferenceLimiter limiter;
    ReferenceLoudnessMeter meter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix;
    float inputPeak = 0, outputPeak = 0, gainReduction = 0, momentary = -100, shortTerm = -100;
};

float rawValue (VornProcessor& processor, const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
} // namespace

TEST (GoldenOutput, WholeAudioPathMatchesThePlainTranscriptionBitForBit)
{
    for (const bool wide : bothInstructionPaths)
        for (const std::size_t channels : { std::size_t (2), std::size_t (1) })
            for (const double rate : { 44100.0, 96000.0 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String ((int) channels) + " channel(s), " + instructionPathName (wide));
                InstructionPath path (wide);
                std::mt19937 rng (static_cast<unsigned> (rate) + static_cast<unsigned> (channels));

                VornProcessor processor;
                ASSERT_TRUE (processor.setBusesLayout (layoutFor (static_cast<int> (channels))));
                processor.prepareToPlay (rate, 1024);

                ReferenceProcessor reference;
                reference.prepare (rate, channels);

                // Programme material with loud passages, quiet passages and silence.
                const auto length = static_cast<std::size_t> (4.0 * rate);
                std::vector<std::vector<float>> input (channels, std::vector<float> (length));
                std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
                for (std::size_t i = 0; i < length; ++i)
                {
                    const float envelope = (i / 20000) % 3 == 0 ? 1.2f : ((i / 20000) % 3 == 1 ? 0.05f : 0.0f);
                    for (std::size_t ch = 0; ch < channels; ++ch)
                        input[ch][i] =
                            envelope * (0.6f * noise (rng) + 0.5f * std::sin (0.03f * static_cast<float> (i) + static_cast<float> (ch)));
                }
                auto expected = input;
                auto actual = input;

                std::uniform_int_distribution<int> blockSizes (0, 1024);
                std::uniform_real_distribution<float> unit (0.0f, 1.0f);
                std::size_t position = 0;
                int block = 0;
                while (position < length)
                {
                    // Every few blocks: new settings, sometimes a bypass change.
                    if (block % 7 == 0)
                    {
                        setParameter (processor, "gain", 24.0f * unit (rng));
                        setParameter (processor, "ceiling", -12.0f * unit (rng));
                        setParameter (processor, "release", 1.0f + 999.0f * unit (rng) * unit (rng));
                    }
                    if (block % 11 == 5)
                        setParameter (processor, "bypass", rawValue (processor, "bypass") > 0.5f ? 0.0f : 1.0f);

                    const auto n = std::min<std::size_t> (static_cast<std::size_t> (blockSizes (rng)), length - position);
                    juce::AudioBuffer<float> view (
                        channels == 1 ? std::array<float*, 1> { actual[0].data() + position }.data()
                                      : std::array<float*, 2> { actual[0].data() + position, actual[1].data() + position }.data(),
                        static_cast<int> (channels), static_cast<int> (n));
                    juce::MidiBuffer midi;
                    processor.processBlock (view, midi);
                    reference.process (expected, position, n, rawValue (processor, "gain"), rawValue (processor, "ceiling"),
                                       rawValue (processor, "release"), rawValue (processor, "bypass") > 0.5f);

                    SCOPED_TRACE ("block " + juce::String (block) + " at " + juce::String ((juce::int64) position));
                    ASSERT_TRUE (sameBits (processor.levels.inputPeak.load(), reference.inputPeak));
                    ASSERT_TRUE (sameBits (processor.levels.outputPeak.load(), reference.outputPeak));
                    ASSERT_TRUE (sameBits (processor.levels.gainReductionDb.load(), reference.gainReduction));
                    ASSERT_TRUE (sameBits (processor.momentaryLufs.load(), reference.momentary));
                    ASSERT_TRUE (sameBits (processor.shortTermLufs.load(), reference.shortTerm));
                    for (std::size_t ch = 0; ch < channels; ++ch)
                        for (std::size_t i = position; i < position + n; ++i)
                            ASSERT_TRUE (sameBits (actual[ch][i], expected[ch][i])) << "channel " << ch << " sample " << i;

                    position += n;
                    ++block;
                }
            }
}
