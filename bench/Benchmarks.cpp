// VORN's audio path under Google Benchmark: the limiter, the loudness meter and the whole
// processBlock at common rates, channel counts and host block sizes; the plain reference (the
// product's own per-sample statement of the limiter and the meter) with nothing around it; and two
// peer limiters from the system's LV2 plug-ins on the same signal and block size. Every run ends
// with a table of VORN's real-time factor against each peer's and against the plain reference.

#include "BenchSupport.h"
#include "LoudnessMeter.h"
#include "Lv2Peer.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "SessionBenchmarks.h"
#include "TruePeakLimiter.h"
#include "reference/PlainLimiter.h"
#include "reference/PlainLoudnessMeter.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <map>
#include <random>
#include <string>

namespace
{
using namespace bench;

constexpr LimiterSettings loudMaster { ceilingDb, releaseMs, gainDb };

// ---- VORN ------------------------------------------------------------------------------------------

// Arguments: rate, channels, block size, crossfading (0 or 1).
void BM_ProcessBlock (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    const int blockSize = static_cast<int> (state.range (2));
    const bool crossfading = state.range (3) != 0;

    VornProcessor processor;
    processor.setBusesLayout (layoutFor (static_cast<int> (channels)));
    setParameter (processor, Params::gainId, gainDb);
    setParameter (processor, Params::ceilingId, ceilingDb);
    setParameter (processor, Params::releaseId, releaseMs);
    processor.setInstructionSet (instructions);
    processor.prepareToPlay (rate, blockSize);

    // During a crossfade the switch flips before every block, so a ramp is always running; the
    // flip is untimed, so those blocks are timed one by one.
    const int batchSize = crossfading ? 1 : blocksPerBatch (blockSize);
    BlockSource source (rate, channels, blockSize, batchSize);
    juce::MidiBuffer midi;
    bool bypass = false;
    auto* bypassParameter = processor.apvts.getParameter (Params::bypassId);

    timeBlocks (
        state, rate, blockSize, batchSize,
        [&]
        {
            source.next();
            if (crossfading)
            {
                bypass = ! bypass;
                bypassParameter->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
            }
        },
        [&] (int j) { processor.processBlock (source.blocks[static_cast<std::size_t> (j)], midi); });
}

void processBlockArguments (benchmark::internal::Benchmark* b)
{
    for (int crossfading : { 0, 1 })
        for (int rate : { 44100, 48000, 96000 })
            for (int channels : { 2, 1 })
                for (int block : { 32, 64, 512, 4096 })
                    b->Args ({ rate, channels, block, crossfading });
}
BENCHMARK (BM_ProcessBlock)->Apply (processBlockArguments)->ArgNames ({ "rate", "ch", "block", "xfade" })->UseManualTime();

/** A benchmark of one stage on its own. Arguments: rate, channels, block size. Times body (block)
    for batches of consecutive blocks of the test signal. */
struct StageRun
{
    explicit StageRun (const benchmark::State& state) :
        rate (static_cast<double> (state.range (0))), channels (static_cast<std::size_t> (state.range (1))),
        blockSize (static_cast<int> (state.range (2))), batchSize (blocksPerBatch (blockSize)),
        source (rate, static_cast<int> (channels), blockSize, batchSize)
    {
    }

    template <typename Body>
    void time (benchmark::State& state, Body&& body)
    {
        timeBlocks (
            state, rate, blockSize, batchSize, [&] { source.next(); }, [&] (int j) { body (source.blocks[static_cast<std::size_t> (j)]); });
    }

    double rate;
    std::size_t channels;
    int blockSize, batchSize;
    BlockSource source;
};

void BM_Limiter (benchmark::State& state)
{
    StageRun run (state);
    TruePeakLimiter limiter;
    limiter.prepare (run.rate, run.channels, instructions);
    run.time (state,
              [&] (juce::AudioBuffer<float>& block)
              {
                  limiter.setSettings (loudMaster);
                  limiter.process (block.getArrayOfWritePointers(), run.channels, static_cast<std::size_t> (run.blockSize));
              });
}

void BM_LoudnessMeter (benchmark::State& state)
{
    StageRun run (state);
    LoudnessMeter meter;
    meter.prepare (run.rate, run.channels, instructions);
    float momentary = 0.0f;
    run.time (state,
              [&] (juce::AudioBuffer<float>& block)
              {
                  meter.process (block.getArrayOfReadPointers(), run.channels, static_cast<std::size_t> (run.blockSize));
                  momentary += meter.getMomentaryLufs() + meter.getShortTermLufs();
              });
    benchmark::DoNotOptimize (momentary);
}

void dspArguments (benchmark::internal::Benchmark* b)
{
    for (int rate : { 44100, 48000, 96000 })
        for (int channels : { 2, 1 })
            for (int block : { 32, 64, 512, 4096 })
                b->Args ({ rate, channels, block });
}
BENCHMARK (BM_Limiter)->Apply (dspArguments)->ArgNames ({ "rate", "ch", "block" })->UseManualTime();
BENCHMARK (BM_LoudnessMeter)->Apply (dspArguments)->ArgNames ({ "rate", "ch", "block" })->UseManualTime();

// ---- The plain reference: the per-sample algorithm, stereo, with nothing around it ------------------
// The product's own plain statement of the limiter and the meter (reference/), sample by sample:
// what the fast kernels gain over the algorithm written plainly.

void BM_PlainReference (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));
    const int batchSize = blocksPerBatch (blockSize);
    BlockSource source (rate, 2, blockSize, batchSize);

    PlainLimiter limiter;
    PlainLoudnessMeter meter;
    limiter.prepare (rate, 2);
    meter.prepare (rate, 2);
    limiter.setSettings (loudMaster);

    timeBlocks (
        state, rate, blockSize, batchSize, [&] { source.next(); },
        [&] (int j)
        {
            auto& block = source.blocks[static_cast<std::size_t> (j)];
            limiter.process (block.getArrayOfWritePointers(), 2, static_cast<std::size_t> (blockSize));
            meter.process (block.getArrayOfReadPointers(), 2, static_cast<std::size_t> (blockSize));
        });
    benchmark::DoNotOptimize (meter.momentarySum);
    benchmark::DoNotOptimize (meter.shortTermSum);
}
BENCHMARK (BM_PlainReference)->Args ({ 48000, 512 })->Args ({ 96000, 512 })->ArgNames ({ "rate", "block" })->UseManualTime();

// ---- Peers -------------------------------------------------------------------------------------------

void runPeer (benchmark::State& state, const std::string& uri, const std::map<std::string, float>& controls)
{
    const double rate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));
    Lv2Peer peer (uri, rate, blockSize, controls);
    if (! peer.isLoaded())
    {
        state.SkipWithError (peer.error().c_str());
        return;
    }
    const int batchSize = blocksPerBatch (blockSize);
    BlockSource source (rate, 2, blockSize, batchSize);
    juce::AudioBuffer<float> out (2, blockSize);

    // Connecting the ports to the block's place in the batch (a pointer store per port) is timed
    // along with its run().
    timeBlocks (
        state, rate, blockSize, batchSize, [&] { source.next(); },
        [&] (int j)
        {
            peer.connect (source.blocks[static_cast<std::size_t> (j)].getArrayOfReadPointers(), out.getArrayOfWritePointers());
            peer.run (blockSize);
        });
}

const float linearCeiling = std::pow (10.0f, ceilingDb / 20.0f);
const float linearGain = std::pow (10.0f, gainDb / 20.0f);

void BM_PeerX42SamplePeak (benchmark::State& state)
{
    runPeer (state, "http://gareus.org/oss/lv2/dpl#stereo",
             { { Params::gainId, gainDb }, { "threshold", ceilingDb }, { Params::releaseId, releaseMs * 0.001f }, { "truepeak", 0.0f } });
}
void BM_PeerX42TruePeak (benchmark::State& state)
{
    runPeer (state, "http://gareus.org/oss/lv2/dpl#stereo",
             { { Params::gainId, gainDb }, { "threshold", ceilingDb }, { Params::releaseId, releaseMs * 0.001f }, { "truepeak", 1.0f } });
}
void BM_PeerLspAlrOn (benchmark::State& state)
{
    runPeer (state, "http://lsp-plug.in/plugins/lv2/limiter_stereo",
             { { "boost", 0.0f }, { "alr", 1.0f }, { "g_in", linearGain }, { "th", linearCeiling } });
}
void BM_PeerLspAlrOff (benchmark::State& state)
{
    runPeer (state, "http://lsp-plug.in/plugins/lv2/limiter_stereo",
             { { "boost", 0.0f }, { "alr", 0.0f }, { "g_in", linearGain }, { "th", linearCeiling } });
}
void peerArguments (benchmark::internal::Benchmark* b)
{
    for (int block : { 32, 64, 512, 4096 })
        b->Args ({ 48000, block });
    b->ArgNames ({ "rate", "block" })->UseManualTime();
}
BENCHMARK (BM_PeerX42SamplePeak)->Apply (peerArguments);
BENCHMARK (BM_PeerX42TruePeak)->Apply (peerArguments);
BENCHMARK (BM_PeerLspAlrOn)->Apply (peerArguments);
BENCHMARK (BM_PeerLspAlrOff)->Apply (peerArguments);

// ---- The closing table -------------------------------------------------------------------------------

/** Prints as usual and keeps each benchmark's counters for the tables at the end: the medians of
    its repetitions when it is repeated (--benchmark_repetitions), which a noisy shared machine
    needs. */
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.error_occurred || run.counters.count ("realtime") == 0)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && ! median)
                continue;
            auto& kept = (median ? medians : single)[run.run_name.str()];
            if (! median && ! kept.empty())
                continue; // the first repetition stands in until the median arrives
            for (const auto& [key, counter] : run.counters)
                kept[key] = counter.value;
        }
        ConsoleReporter::ReportRuns (runs);
    }

    CountersByBenchmark counters() const
    {
        auto result = single;
        for (const auto& [name, values] : medians)
            result[name] = values;
        return result;
    }

    std::map<std::string, double> realtime() const
    {
        std::map<std::string, double> result;
        for (const auto& [name, values] : counters())
            result[name] = values.at ("realtime");
        return result;
    }

private:
    CountersByBenchmark single, medians;
};

/** The shared memory this process has mapped, in bytes, each page counted once however many times
    it is mapped (the limiter's delay-line rings map theirs twice). */
std::size_t sharedMappedBytes()
{
    std::ifstream rollup ("/proc/self/smaps_rollup");
    std::string key;
    while (rollup >> key)
    {
        if (key == "Pss_Shmem:")
        {
            std::size_t kilobytes = 0;
            rollup >> kilobytes;
            return kilobytes * 1024;
        }
        rollup.ignore (std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

/** The memory that preparing one stereo processor for 512-frame blocks takes at the rate: the
    audio path's storage (delay lines, the limiter's work space, the dry buffer, the loudness
    ring), all sized there. */
std::size_t bytesPreparedFor (double rate)
{
    // In use from the heap proper, plus what the allocator maps directly for large blocks, plus the
    // delay lines' rings, which are mapped outside the heap.
    const auto inUse = []
    {
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd + sharedMappedBytes();
    };
    VornProcessor processor;
    const auto before = inUse();
    processor.prepareToPlay (rate, 512);
    return inUse() - before;
}

void printComparison (const std::map<std::string, double>& realtime)
{
    auto find = [&] (const std::string& name) -> double
    {
        for (const auto& [key, value] : realtime)
            if (key.rfind (name, 0) == 0)
                return value;
        return 0.0;
    };

    std::cout << "\nStereo, 48 kHz, whole processBlock against the peers and the plain reference (real-time factors)\n";
    std::printf ("  processor %s; VORN on %s\n", juce::SystemStats::getCpuModel().toRawUTF8(),
                 instructions == InstructionSet::avx2 ? "AVX2" : "the baseline instructions");
    for (int block : { 32, 64, 512, 4096 })
    {
        const auto suffix = "/block:" + std::to_string (block);
        const double vorn = find ("BM_ProcessBlock/rate:48000/ch:2" + suffix + "/xfade:0");
        std::printf ("  block %4d: VORN %8.0fx", block, vorn);
        const std::pair<const char*, const char*> peers[] = { { "x42 dpl sample-peak", "BM_PeerX42SamplePeak/rate:48000" },
                                                              { "x42 dpl true-peak", "BM_PeerX42TruePeak/rate:48000" },
                                                              { "LSP ALR on", "BM_PeerLspAlrOn/rate:48000" },
                                                              { "LSP ALR off", "BM_PeerLspAlrOff/rate:48000" } };
        for (const auto& [label, name] : peers)
        {
            const double peer = find (std::string (name) + suffix);
            if (peer > 0.0)
                std::printf (" | %s %.0fx (VORN/peer %.2f)", label, peer, vorn / peer);
        }
        std::printf ("\n");
    }
    const double plain = find ("BM_PlainReference/rate:48000/block:512");
    const double vorn512 = find ("BM_ProcessBlock/rate:48000/ch:2/block:512/xfade:0");
    if (plain > 0.0 && vorn512 > 0.0)
        std::printf ("  plain reference at 512: %.0fx; whole processBlock costs %.2fx the plain reference\n", plain, plain / vorn512);
    std::printf ("  memory per instance, prepared for stereo 512-frame blocks: %zu bytes at 48 kHz, %zu bytes at 192 kHz\n",
                 bytesPreparedFor (48000.0), bytesPreparedFor (192000.0));
    const double vorn64 = find ("BM_ProcessBlock/rate:48000/ch:2/block:64/xfade:0");
    const double vorn32 = find ("BM_ProcessBlock/rate:48000/ch:2/block:32/xfade:0");
    if (vorn512 > 0.0 && vorn64 > 0.0 && vorn32 > 0.0)
        std::printf ("  cost per frame against 512-frame blocks: 64 frames %.2fx, 32 frames %.2fx\n", vorn512 / vorn64, vorn512 / vorn32);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    // --instructions=baseline or --instructions=avx2 chooses what VORN is prepared for; the
    // remaining arguments go to Google Benchmark.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--instructions=baseline" || argument == "--instructions=avx2")
            bench::instructions =
                usableInstructionSet (argument == "--instructions=avx2" ? InstructionSet::avx2 : InstructionSet::baseline);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Ratios against the peers differ between processor makers: every run names the processor and
    // the instruction set that VORN ran on.
    std::printf ("Processor: %s (%s)\n", juce::SystemStats::getCpuModel().toRawUTF8(), juce::SystemStats::getCpuVendor().toRawUTF8());
    std::printf ("VORN prepared for %s\n", bench::instructions == InstructionSet::avx2 ? "AVX2" : "the baseline instructions");

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printComparison (reporter.realtime());
    printSessionComparison (reporter.counters());
    benchmark::Shutdown();
    return 0;
}
