// The audio path driven by a byte stream: prepares at random rates, block sizes and layouts,
// release/prepare cycles, parameter, program and state changes between blocks, and blocks of
// random, extreme, denormal, NaN and infinite samples, of any length up to twice the prepared
// maximum and including 0. After every step: parameters in range, published values finite, the
// reported latency that of the rate, and the output finite and within the ceiling wherever it is
// the processed signal (outside bypass and its crossfade).
#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
constexpr double commonRates[] = { 8000.0,  11025.0, 16000.0, 22050.0,  32000.0,  44100.0,
                                   48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

/** The processor and what a host knows of it, with a model of the bypass crossfade: how many of
    the next samples may still be a mix of processed and dry. */
struct Session
{
    VornProcessor processor;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer, input;
    double rate = 0.0;
    int maxBlock = 0;
    int channels = 2;
    bool prepared = false;
    bool dryTarget = false;
    int crossfadeLeft = 0;

    void prepare (double newRate, int newMaxBlock, int newChannels)
    {
        if (newChannels != channels)
        {
            const auto set = newChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            if (! processor.setBusesLayout (layout))
                FuzzSupport::fail ("layout refused", newChannels);
            channels = newChannels;
        }
        rate = newRate;
        maxBlock = newMaxBlock;
        processor.prepareToPlay (rate, maxBlock);
        prepared = true;
        crossfadeLeft = 0; // the crossfade jumps to its target on prepare

        const auto expected = static_cast<int> (std::max (0.002 * rate, 8.0));
        if (processor.getLatencySamples() != expected)
            FuzzSupport::fail ("latency", processor.getLatencySamples());
    }

    void fill (FuzzedDataProvider& bytes, int length)
    {
        buffer.setSize (channels, length, false, false, true);
        const auto kind = bytes.ConsumeIntegralInRange<int> (0, 6);
        std::minstd_rand rng (bytes.ConsumeIntegral<std::uint32_t>());
        constexpr float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::max(),
                                       -std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::denorm_min(),
                                       1.0e-40f,
                                       -0.0f,
                                       1.0f,
                                       4.0f };
        const float amplitude = std::array<float, 6> {
            1.0e-39f, 0.5f, 1.0f, 4.0f, 1.0e6f, 1.0e30f
        }[static_cast<std::size_t> (bytes.ConsumeIntegralInRange<int> (0, 5))];
        const float special = specials[bytes.ConsumeIntegralInRange<std::size_t> (0, std::size (specials) - 1)];

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
            {
                float x = 0.0f;
                switch (kind)
                {
                case 0: break; // silence
                case 1: x = amplitude * (static_cast<float> (rng()) / 1073741823.5f - 1.0f); break;
                case 2: x = special; break;
                case 3: // sparse specials in noise
                    x = rng() % 97 == 0 ? special : amplitude * (static_cast<float> (rng()) / 1073741823.5f - 1.0f);
                    break;
                case 4: // raw bit patterns: every float there is, NaNs and denormals included
                {
                    const auto bits = static_cast<std::uint32_t> (rng()) ^ (static_cast<std::uint32_t> (rng()) << 16);
                    std::memcpy (&x, &bits, sizeof (x));
                    break;
                }
                case 5: x = amplitude * std::sin (0.01f * static_cast<float> (i + ch)); break;
                default: x = (i % 2 == 0 ? 1.0f : -1.0f) * amplitude; break;
                }
                buffer.setSample (ch, i, x);
            }
    }

    void processBlock (FuzzedDataProvider& bytes, int length)
    {
        fill (bytes, length);
        input.makeCopyOf (buffer);

        const float ceiling = FuzzSupport::linearCeiling (processor);
        const bool bypassOn = processor.apvts.getRawParameterValue (Params::bypassId)->load() > 0.5f;
        if (bypassOn != dryTarget)
        {
            dryTarget = bypassOn;
            crossfadeLeft = static_cast<int> (std::floor (0.01 * rate));
        }

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const float y = buffer.getSample (ch, i);
                if (! bypassOn && i >= crossfadeLeft)
                {
                    if (! (std::abs (y) <= ceiling))
                        FuzzSupport::fail ("processed output beyond the ceiling", static_cast<double> (y));
                }
                else if (const float x = input.getSample (ch, i); std::isfinite (x))
                {
                    // Crossfading: between the processed signal and the dry input.
                    if (! (std::abs (y) <= std::max (ceiling, std::abs (x)) * 1.0001f))
                        FuzzSupport::fail ("crossfaded output beyond input and ceiling", static_cast<double> (y));
                }
            }
        crossfadeLeft = std::max (0, crossfadeLeft - length);
        FuzzSupport::checkPublishedValues (processor);
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::startFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider bytes (data, size);
    Session session;

    for (int step = 0; step < 48 && bytes.remaining_bytes() > 0; ++step)
    {
        const auto op = session.prepared ? bytes.ConsumeIntegralInRange<int> (0, 7) : 0;
        switch (op)
        {
        case 0: // prepare (the host's rate, block size and layout)
        {
            const int channels = bytes.ConsumeBool() ? 2 : 1;
            const double rate = bytes.ConsumeBool()
                                    ? commonRates[bytes.ConsumeIntegralInRange<std::size_t> (0, std::size (commonRates) - 1)]
                                    : bytes.ConsumeFloatingPointInRange<double> (8000.0, 384000.0);
            session.prepare (rate, bytes.ConsumeIntegralInRange<int> (1, 8192), channels);
            break;
        }
        case 1: // release, then prepare again with the same settings
            session.processor.releaseResources();
            session.prepare (session.rate, session.maxBlock, session.channels);
            break;
        case 2: // a parameter moved by automation or the editor, as a normalised value
        {
            const char* ids[] = { Params::gainId, Params::ceilingId, Params::releaseId, Params::bypassId };
            auto* parameter = session.processor.apvts.getParameter (ids[bytes.ConsumeIntegralInRange<int> (0, 3)]);
            const float edges[] = { 0.0f, 1.0f, bytes.ConsumeProbability<float>() };
            parameter->setValueNotifyingHost (edges[bytes.ConsumeIntegralInRange<int> (0, 2)]);
            break;
        }
        case 3: // a program, also out of range
            session.processor.setCurrentProgram (bytes.ConsumeIntegralInRange<int> (-2, 7));
            break;
        case 4: // state saved and loaded back during a pause
        {
            juce::MemoryBlock state;
            session.processor.getStateInformation (state);
            session.processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            break;
        }
        case 5: // a block larger than prepared
            session.processBlock (bytes, bytes.ConsumeIntegralInRange<int> (session.maxBlock, 2 * session.maxBlock + 1));
            break;
        default: // a block no larger than prepared, 0 samples included
            session.processBlock (bytes, bytes.ConsumeIntegralInRange<int> (0, juce::jmin (session.maxBlock, 2048)));
            break;
        }
        FuzzSupport::checkParameters (session.processor);
    }
    return 0;
}
