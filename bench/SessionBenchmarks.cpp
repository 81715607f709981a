// What a session asks of the audio path beyond static settings: host automation before every
// block (a slow sweep and a jump), a bypassed instance, a running crossfade and program changes,
// each at 48 kHz stereo in 32-, 64- and 512-frame blocks. Every block is timed on its own with a
// steady clock around the processBlock call, the host's own work between blocks (setting the
// parameters) untimed, so that besides the mean each run reports the distribution of block times
// over 100 000 blocks: median, 99th and 99.9th percentile and the worst block. The peers run the
// static and the swept case the same way.

#include "SessionBenchmarks.h"

#include "BenchSupport.h"
#include "Lv2Peer.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "SessionCases.h"

#include <cstdio>

namespace bench
{
namespace
{
constexpr double sessionRate = 48000.0;
constexpr int blocksTimed = 100000;

enum class Session
{
    staticSettings,
    automationSweep,
    automationJump,
    bypassed,
    crossfading,
    programChange,
};

/** Block times in nanoseconds, one per block, kept until the run ends; reports their distribution
    as counters in microseconds. */
class BlockTimes
{
public:
    BlockTimes() { times.reserve (blocksTimed); }

    template <typename Body>
    void time (benchmark::State& state, Body&& body)
    {
        const auto start = std::chrono::steady_clock::now();
        body();
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double> (end - start).count();
        state.SetIterationTime (seconds);
        times.push_back (seconds * 1e9);
    }

    void report (benchmark::State& state, int blockSize)
    {
        const double frames = static_cast<double> (blockSize);
        state.counters["ns/frame"] =
            benchmark::Counter (frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.counters["realtime"] = benchmark::Counter (frames / sessionRate, benchmark::Counter::kIsIterationInvariantRate);
        if (times.empty())
            return;
        std::sort (times.begin(), times.end());
        const auto at = [&] (double fraction)
        { return times[static_cast<std::size_t> (fraction * static_cast<double> (times.size() - 1))]; };
        state.counters["p50_us"] = at (0.5) * 1e-3;
        state.counters["p99_us"] = at (0.99) * 1e-3;
        state.counters["p999_us"] = at (0.999) * 1e-3;
        state.counters["max_us"] = times.back() * 1e-3;
    }

private:
    std::vector<double> times;
};

// Argument: block size.
void BM_Session (benchmark::State& state, Session session)
{
    const int blockSize = static_cast<int> (state.range (0));
    VornProcessor processor;
    processor.setBusesLayout (layoutFor (2));
    setSettings (processor, { gainDb, ceilingDb, releaseMs });
    if (session == Session::bypassed)
        setParameter (processor, Params::bypassId, 1.0f);
    processor.setInstructionSet (instructions);
    processor.prepareToPlay (sessionRate, blockSize);

    BlockSource source (sessionRate, 2, blockSize, 1);
    juce::MidiBuffer midi;
    auto& block = source.blocks.front();

    // Half a second of blocks first: the input gain has settled and a bypass ramp has finished.
    for (int settle = 0; settle < static_cast<int> (0.5 * sessionRate) / blockSize + 1; ++settle)
    {
        source.next();
        processor.processBlock (block, midi);
    }

    Sweep sweep;
    auto* bypassParameter = processor.apvts.getParameter (Params::bypassId);
    bool bypass = false;
    int blockIndex = 0;
    BlockTimes times;
    for (auto _ : state)
    {
        source.next();
        switch (session)
        {
        case Session::automationSweep: setSettings (processor, sweep.next()); break;
        case Session::automationJump: setSettings (processor, jump (blockIndex)); break;
        case Session::crossfading:
            // The switch flips before every block, so a ramp is always running.
            bypass = ! bypass;
            bypassParameter->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
            break;
        case Session::programChange:
            if (blockIndex % 100 == 0)
                processor.setCurrentProgram ((blockIndex / 100) % processor.getNumPrograms());
            break;
        case Session::staticSettings:
        case Session::bypassed: break;
        }
        ++blockIndex;
        times.time (state, [&] { processor.processBlock (block, midi); });
    }
    times.report (state, blockSize);
}

void sessionArguments (benchmark::internal::Benchmark* b)
{
    for (int block : { 32, 64, 512 })
        b->Arg (block);
    b->ArgName ("block")->Iterations (blocksTimed)->UseManualTime();
}
BENCHMARK_CAPTURE (BM_Session, static, Session::staticSettings)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_Session, sweep, Session::automationSweep)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_Session, jump, Session::automationJump)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_Session, bypassed, Session::bypassed)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_Session, crossfading, Session::crossfading)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_Session, program, Session::programChange)->Apply (sessionArguments);

// ---- The peers, static and swept ----------------------------------------------------------------------

// Argument: block size.
void BM_PeerSession (benchmark::State& state, const PeerKind* kind, Session session)
{
    const int blockSize = static_cast<int> (state.range (0));
    Lv2Peer peer (kind->uri, sessionRate, blockSize, kind->fixedControls);
    if (! peer.isLoaded())
    {
        state.SkipWithError (peer.error().c_str());
        return;
    }
    kind->apply (peer, { gainDb, ceilingDb, releaseMs });
    BlockSource source (sessionRate, 2, blockSize, 1);
    juce::AudioBuffer<float> out (2, blockSize);
    peer.connect (source.blocks.front().getArrayOfReadPointers(), out.getArrayOfWritePointers());
    for (int settle = 0; settle < static_cast<int> (0.5 * sessionRate) / blockSize + 1; ++settle)
    {
        source.next();
        peer.run (blockSize);
    }

    Sweep sweep;
    BlockTimes times;
    for (auto _ : state)
    {
        source.next();
        if (session == Session::automationSweep)
            kind->apply (peer, sweep.next());
        times.time (state, [&] { peer.run (blockSize); });
    }
    times.report (state, blockSize);
}
BENCHMARK_CAPTURE (BM_PeerSession, x42_sample_peak_static, &x42SamplePeak, Session::staticSettings)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_PeerSession, x42_sample_peak_sweep, &x42SamplePeak, Session::automationSweep)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_PeerSession, x42_true_peak_static, &x42TruePeak, Session::staticSettings)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_PeerSession, x42_true_peak_sweep, &x42TruePeak, Session::automationSweep)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_PeerSession, lsp_alr_on_static, &lspAlrOn, Session::staticSettings)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_PeerSession, lsp_alr_on_sweep, &lspAlrOn, Session::automationSweep)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_PeerSession, lsp_alr_off_static, &lspAlrOff, Session::staticSettings)->Apply (sessionArguments);
BENCHMARK_CAPTURE (BM_PeerSession, lsp_alr_off_sweep, &lspAlrOff, Session::automationSweep)->Apply (sessionArguments);
} // namespace

void printSessionComparison (const CountersByBenchmark& counters)
{
    const auto counter = [&] (const std::string& name, const char* key)
    {
        const auto found = counters.find (name);
        if (found == counters.end())
            return 0.0;
        const auto value = found->second.find (key);
        return value == found->second.end() ? 0.0 : value->second;
    };
    const auto name = [] (const char* benchmark, const char* variant, int block)
    {
        return std::string (benchmark) + "/" + variant + "/block:" + std::to_string (block) +
               "/iterations:" + std::to_string (blocksTimed) + "/manual_time";
    };
    // A ratio of costs (higher means dearer), from two median block times: the typical block, which
    // a stray preemption of the benchmark's thread does not move.
    const auto costRatio = [] (double reference, double measured)
    { return measured > 0.0 && reference > 0.0 ? measured / reference : 0.0; };
    const auto verdict = [] (double ratio, double limit) { return ratio <= 0.0 ? "not run" : ratio <= limit ? "met" : "NOT met"; };

    std::printf ("\nA session's costs, stereo, 48 kHz: the median block's time against static settings\n");
    std::printf ("  %-32s %10s %10s %10s   target\n", "case", "32", "64", "512");
    const std::tuple<const char*, const char*, double, bool> rows[] = {
        { "automation, slow sweep", "sweep", 1.10, true },
        { "automation, jump", "jump", 0.0, false },
        { "bypassed, ramp finished", "bypassed", 1.00, true },
        { "during the crossfade", "crossfading", 1.30, true },
        { "program change every 100 blocks", "program", 0.0, false },
    };
    for (const auto& [label, variant, limit, hasTarget] : rows)
    {
        std::printf ("  %-32s", label);
        std::string verdicts;
        for (int block : { 32, 64, 512 })
        {
            const double ratio = costRatio (counter (name ("BM_Session", "static", block), "p50_us"),
                                            counter (name ("BM_Session", variant, block), "p50_us"));
            std::printf (" %9.2fx", ratio);
            // The sweep's target is for 64- and 512-frame blocks; the bypass targets for every size.
            if (hasTarget && (block != 32 || std::string (variant) != "sweep"))
                verdicts += std::string (verdicts.empty() ? "" : ", ") + std::to_string (block) + ": " + verdict (ratio, limit);
        }
        if (hasTarget)
            std::printf ("   <= %.2fx (%s)", limit, verdicts.c_str());
        std::printf ("\n");
    }

    // The per-frame cost comes from the blocks timed in batches (BM_ProcessBlock) where they ran: a
    // pair of clock readings around every block (about 20 ns) weighs on a 32-frame block's time by
    // several percent, and not on a 512-frame block's. Otherwise it comes from the median blocks.
    const auto batched = [&] (int block)
    { return counter ("BM_ProcessBlock/rate:48000/ch:2/block:" + std::to_string (block) + "/xfade:0/manual_time", "ns/frame"); };
    const bool fromBatches = batched (32) > 0.0 && batched (64) > 0.0 && batched (512) > 0.0;
    const auto perFrame = [&] (int block)
    { return fromBatches ? batched (block) : counter (name ("BM_Session", "static", block), "p50_us") / block; };
    const double perFrame64 = costRatio (perFrame (512), perFrame (64));
    const double perFrame32 = costRatio (perFrame (512), perFrame (32));
    std::printf ("  per-frame cost against 512-frame blocks (%s): 64 frames %.2fx (target <= 1.15x: %s), 32 frames %.2fx (target <= "
                 "1.35x: %s)\n",
                 fromBatches ? "blocks timed in batches" : "median blocks", perFrame64, verdict (perFrame64, 1.15), perFrame32,
                 verdict (perFrame32, 1.35));

    std::printf ("\nBlock times over %d blocks (microseconds; medians of the repetitions), and the 99.9th percentile against the median\n",
                 blocksTimed);
    std::printf ("  %-28s %6s %9s %9s %9s %9s %10s\n", "limiter and case", "block", "median", "99%", "99.9%", "max", "99.9%/med");
    const std::pair<const char*, const char*> limiters[] = {
        { "VORN", "BM_Session" },           { "x42 dpl sample-peak", "BM_PeerSession" }, { "x42 dpl true-peak", "BM_PeerSession" },
        { "LSP ALR on", "BM_PeerSession" }, { "LSP ALR off", "BM_PeerSession" },
    };
    const char* peerPrefixes[] = { "", "x42_sample_peak_", "x42_true_peak_", "lsp_alr_on_", "lsp_alr_off_" };
    for (const char* sessionCase : { "static", "sweep" })
        for (int block : { 32, 64, 512 })
        {
            double vornTail = 0.0, bestPeerTail = 0.0;
            for (std::size_t k = 0; k < std::size (limiters); ++k)
            {
                const auto variant = std::string (peerPrefixes[k]) + sessionCase;
                const auto benchmarkName = name (limiters[k].second, variant.c_str(), block);
                const double median = counter (benchmarkName, "p50_us");
                if (median <= 0.0)
                    continue;
                const double tail = counter (benchmarkName, "p999_us") / median;
                std::printf ("  %-28s %6d %9.2f %9.2f %9.2f %9.2f %9.2fx\n", (std::string (limiters[k].first) + ", " + sessionCase).c_str(),
                             block, median, counter (benchmarkName, "p99_us"), counter (benchmarkName, "p999_us"),
                             counter (benchmarkName, "max_us"), tail);
                if (k == 0)
                    vornTail = tail;
                else if (bestPeerTail == 0.0 || tail < bestPeerTail)
                    bestPeerTail = tail;
            }
            if (vornTail > 0.0 && bestPeerTail > 0.0)
                std::printf ("  %-28s %6d  VORN's 99.9%%/median %.2fx against the best peer's %.2fx: %s\n", "", block, vornTail,
                             bestPeerTail, vornTail <= bestPeerTail ? "met" : "NOT met");
        }
}
} // namespace bench
