// The built LV2 binary driven directly through its descriptor, as a host drives it: the latency
// port, any sequence of block lengths and in-place buffers giving the same output, the published
// values on their ports, and run() without a single allocation.

#include "../AllocationCounter.h"
#include "AudioPath.h"
#include "Lv2Support.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <dlfcn.h>

#ifndef VORN_LV2_BINARY
    #error "VORN_LV2_BINARY must name the built LV2 plug-in binary"
#endif

namespace
{
using namespace Lv2Test;

// Port indices, as the plug-in's Turtle declares them (lv2info lists them in the client tests).
enum Port : uint32_t
{
    // Ports 0 to 3 are the settings the host writes and ports 4 to 9 the values the plug-in writes
    // back; the audio ports follow from firstAudio (10), inputs first: for two channels the inputs
    // are 10 and 11 and the outputs 12 and 13.
    gain,
    ceiling,
    release,
    bypass,
    latency,
    inputLevel,
    outputLevel,
    gainReduction,
    momentaryLoudness,
    shortTermLoudness,
    firstAudio
};

// Looks the URI up among the binary's descriptors, which lv2_descriptor hands out for indices 0,
// 1, 2 and on until it returns null; gives null when the binary, its entry point or the URI is not
// found.
const LV2_Descriptor* descriptorFor (const std::string& uri)
{
    // Opened on the first call and kept open for the whole test program, so every instance shares
    // one loaded binary; a failed open is kept too, and each later call returns null.
    static void* library = dlopen (VORN_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    if (entry == nullptr)
        return nullptr;
    for (uint32_t i = 0; const auto* descriptor = entry (i); ++i)
        if (uri == descriptor->URI)
            return descriptor;
    return nullptr;
}

// One instance with every port connected: controls as the host holds them, audio in separate
// input and output buffers (or the same ones, for in-place runs).
struct Instance
{
    // Null when the descriptor is not found; the handle then stays null and the destructor does
    // nothing.
    const LV2_Descriptor* descriptor;
    LV2_Handle handle = nullptr;
    std::size_t numChannels;
    // The settings start as gain 0, ceiling -1, release 100 and bypass off, the output ports at 0;
    // the test of controls holding no number compares against an instance with these values, so
    // they have to stay the parameters' defaults.
    float controls[firstAudio] = { 0.0f, -1.0f, 100.0f, 0.0f };

    Instance (std::size_t channels, double rate) :
        descriptor (descriptorFor (channels == 1 ? "urn:zel-audio:vorn-mono" : "urn:zel-audio:vorn")), numChannels (channels)
    {
        if (descriptor == nullptr)
            return;
        const LV2_Feature* const noFeatures[] = { nullptr };
        handle = descriptor->instantiate (descriptor, rate, "", noFeatures);
        if (handle == nullptr)
            return;
        // Control ports are connected once, since the controls array never moves; audio ports are
        // connected anew in each run because the buffers move with the position in the signal.
        for (uint32_t port = 0; port < firstAudio; ++port)
            descriptor->connect_port (handle, port, &controls[port]);
        // Activated before any run, which lets the latency test read the latency port before any
        // audio.
        descriptor->activate (handle);
    }
    ~Instance()
    {
        if (handle != nullptr)
        {
            // deactivate comes before cleanup, the order LV2 requires for an activated instance.
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
    }

    void run (const float* const* in, float* const* out, std::size_t frames)
    {
        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            // Outputs take the ports right after the inputs; connect_port takes a non-const
            // pointer, hence the cast.
            descriptor->connect_port (handle, static_cast<uint32_t> (firstAudio + ch), const_cast<float*> (in[ch]));
            descriptor->connect_port (handle, static_cast<uint32_t> (firstAudio + numChannels + ch), out[ch]);
        }
        descriptor->run (handle, static_cast<uint32_t> (frames));
    }

    // The whole signal in runs of the given lengths (repeated), in place or from separate buffers.
    Signal render (Signal signal, const std::vector<std::size_t>& runLengths, bool inPlace)
    {
        // signal is a copy, so in place the copy is overwritten and the caller's input stays as it
        // was; otherwise output is a zeroed buffer of the same shape.
        Signal output = inPlace ? Signal() : Signal (signal.size(), std::vector<float> (signal[0].size()));
        auto& target = inPlace ? signal : output;
        std::size_t position = 0;
        // Run lengths repeat in order until every frame is consumed, and a zero length gives a run
        // of no frames: { 512, 0, 511, 0 } gives 512, 0, 511, 0, 512 and so on. At least one
        // length must be above zero or the loop does not end.
        for (std::size_t i = 0; position < signal[0].size(); ++i)
        {
            // The last run is cut to the frames left: 48000 frames in runs of 10000 end with one
            // of 8000.
            const auto n = std::min (runLengths[i % runLengths.size()], signal[0].size() - position);
            const float* in[2] {};
            float* out[2] {};
            for (std::size_t ch = 0; ch < numChannels; ++ch)
            {
                in[ch] = signal[ch].data() + position;
                out[ch] = target[ch].data() + position;
            }
            run (in, out, n);
            position += n;
        }
        return target;
    }
};

TEST (Lv2Plugin, InstantiatesWithoutAnyHostFeatureAndRefusesNoRate)
{
    for (const char* uri : { "urn:zel-audio:vorn", "urn:zel-audio:vorn-mono" })
    {
        SCOPED_TRACE (uri);
        const auto* descriptor = descriptorFor (uri);
        ASSERT_NE (descriptor, nullptr) << dlerror();
        const LV2_Feature* const noFeatures[] = { nullptr };
        auto* handle = descriptor->instantiate (descriptor, 48000.0, "", noFeatures);
        ASSERT_NE (handle, nullptr);
        descriptor->cleanup (handle);
        // The same descriptor must refuse a rate of 0 and give no handle.
        EXPECT_EQ (descriptor->instantiate (descriptor, 0.0, "", noFeatures), nullptr);
    }
}

TEST (Lv2Plugin, TheLatencyPortReportsTheLookaheadAtEveryRate)
{
    const struct
    {
        double rate;
        float frames;
    } cases[] = { { 44100.0, 88.0f }, { 48000.0, 96.0f }, { 96000.0, 192.0f }, { 192000.0, 384.0f }, { 2000.0, 8.0f } };
    for (const auto& c : cases)
        for (std::size_t channels : { 1u, 2u })
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << channels << " channels");
            Instance plugin (channels, c.rate);
            ASSERT_NE (plugin.handle, nullptr);
            // Known from activation on, before any audio; a run of no frames keeps it.
            EXPECT_EQ (plugin.controls[latency], c.frames);
            // Overwritten with -1 so that the next check shows run() writes the port itself,
            // rather than the value staying from activation.
            plugin.controls[latency] = -1.0f;
            // One frame of zeros per channel, shared by input and output; a run of 0 frames reads
            // none of it.
            float silence[2][1] {};
            const float* in[2] = { silence[0], silence[1] };
            float* out[2] = { silence[0], silence[1] };
            plugin.run (in, out, 0);
            EXPECT_EQ (plugin.controls[latency], c.frames);
        }
}

TEST (Lv2Plugin, AnySequenceOfRunLengthsInPlaceOrNotGivesTheSameOutput)
{
    const auto input = testSignal (2, sampleRate);
    Instance whole (2, sampleRate);
    ASSERT_NE (whole.handle, nullptr);
    whole.controls[gain] = 12.0f;
    const auto reference = whole.render (input, { input[0].size() }, false);
    // Without this the comparisons below would also pass for a plug-in that leaves the audio
    // untouched.
    ASSERT_TRUE (firstDifference (reference, input).has_value()) << "the limiter left the signal as it was";

    const struct
    {
        const char* name;
        std::vector<std::size_t> runs;
        bool inPlace;
    } cases[] = {
        { "one frame at a time", { 1 }, false },
        { "odd lengths, in place", { 7, 1, 64, 333 }, true },
        { "longer than the storage", { 4097, 10000 }, false },
        { "host blocks with empty runs between", { 512, 0, 511, 0 }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance plugin (2, sampleRate);
        plugin.controls[gain] = 12.0f;
        // Each case uses a fresh instance with the same gain, so any difference comes only from
        // how the runs are cut and whether buffers are shared.
        const auto difference = firstDifference (plugin.render (input, c.runs, c.inPlace), reference);
        EXPECT_FALSE (difference.has_value()) << *difference;
    }
}

TEST (Lv2Plugin, AControlHoldingNoNumberCountsAsTheParametersDefault)
{
    const auto input = testSignal (2, sampleRate / 2);
    Instance defaults (2, sampleRate);
    Instance notNumbers (2, sampleRate);
    ASSERT_NE (notNumbers.handle, nullptr);
    // NaN in all four settings; the output must match that of an instance holding the initial
    // control values.
    for (auto port : { gain, ceiling, release, bypass })
        notNumbers.controls[port] = std::nanf ("");
    const auto output = notNumbers.render (input, { 512 }, false);
    const auto difference = firstDifference (output, defaults.render (input, { 512 }, false));
    EXPECT_FALSE (difference.has_value()) << *difference;
}

TEST (Lv2Plugin, PublishesTheAudioPathsReadingsOnItsOutputPorts)
{
    // The same blocks through the plug-in and through the audio path itself: each port carries its
    // own reading, bit for bit. A bypassed stretch is included (its gain reduction reads 0).
    auto signal = testSignal (2, sampleRate);
    AudioPath path;
    path.prepare (sampleRate, 2, 4096);
    Instance plugin (2, sampleRate);
    ASSERT_NE (plugin.handle, nullptr);
    plugin.controls[gain] = 9.0f;
    plugin.controls[ceiling] = -2.0f;

    AudioPathSettings settings;
    // The same ceiling, release and gain the plug-in's ports hold: release 100 is the instance's
    // initial value.
    settings.limiter = { -2.0f, 100.0f, 9.0f };
    // The path processes its own copy in place and the plug-in processes signal in place, so both
    // start from the same samples.
    std::vector<std::vector<float>> copy = signal;
    const std::size_t block = 1000;
    for (std::size_t start = 0; start + block <= signal[0].size(); start += block)
    {
        // Blocks from frame 40000 on are bypassed: of the 144 blocks of 1000 frames, the last 104.
        const bool bypassed = start >= 40 * block;
        plugin.controls[bypass] = bypassed ? 1.0f : 0.0f;
        settings.bypassed = bypassed;

        float* channels[2] = { copy[0].data() + start, copy[1].data() + start };
        const auto expected = path.process (channels, 2, block, settings);
        float* in[2] = { signal[0].data() + start, signal[1].data() + start };
        plugin.run (in, in, block);

        SCOPED_TRACE (testing::Message() << "block at " << start);
        EXPECT_EQ (plugin.controls[inputLevel], expected.inputPeak);
        EXPECT_EQ (plugin.controls[outputLevel], expected.outputPeak);
        EXPECT_EQ (plugin.controls[gainReduction], expected.gainReductionDb);
        EXPECT_EQ (plugin.controls[momentaryLoudness], expected.momentaryLufs);
        EXPECT_EQ (plugin.controls[shortTermLoudness], expected.shortTermLufs);
    }
    // Checked after the last block, which is a bypassed one.
    EXPECT_GT (plugin.controls[momentaryLoudness], -30.0f) << "the loud part was measured";
}

TEST (Lv2Plugin, RunAllocatesNothing)
{
    // Without working counting hooks a count of zero would prove nothing.
    ASSERT_TRUE (AllocationCounter::isWorking());
    auto signal = testSignal (2, sampleRate);
    Instance plugin (2, sampleRate);
    ASSERT_NE (plugin.handle, nullptr);
    plugin.controls[gain] = 12.0f;

    AllocationCounter::ScopedAllocationCount count;
    // Runs of 10000 frames over 144000: 14 runs, with the last 4000 frames left out; bypass flips
    // on every run and release cycles 5, 500, 500, so both kinds of change happen inside the
    // counted scope.
    for (std::size_t start = 0, i = 0; start + 10000 <= signal[0].size(); start += 10000, ++i)
    {
        plugin.controls[bypass] = i % 2 == 0 ? 0.0f : 1.0f; // crossfades too
        plugin.controls[release] = i % 3 == 0 ? 5.0f : 500.0f;
        float* in[2] = { signal[0].data() + start, signal[1].data() + start };
        plugin.run (in, in, 10000); // longer than the storage
    }
    EXPECT_EQ (count.counts().allocations, 0u);
    EXPECT_EQ (count.counts().frees, 0u);
}
} // namespace
