// Instructions per block, counted under valgrind's callgrind: a count of work that the machine's
// load cannot move, so that the worst block can be judged on a shared machine where block times
// cannot. One run counts one case (a limiter, a session case and a block size) over many blocks
// and prints the median, the 99.9th percentile and the maximum; scripts/bench-instructions.sh runs
// every case and prints the table.
//
// Run it under callgrind with collection off at the start and the dumps in a folder of their own:
//   valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=DIR/counts \
//       vorn_bench_instructions --dumps=DIR/counts --limiter=vorn --case=static --block=64
// Around each processBlock (or each peer's run()) collection is switched on and off again, and the
// block's counts are dumped: callgrind writes DIR/counts.1, DIR/counts.2 and so on, one file per
// block, each holding only that block's instructions. The harness reads each file's total and
// deletes it (keeping it with --keep-block=N, for callgrind_annotate). Everything else (filling the
// block, setting the parameters, a program change) happens with collection off, as a host's own
// work would.

#include "BenchSupport.h"
#include "Lv2Peer.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "SessionCases.h"

#include <juce_events/juce_events.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace bench;

constexpr double rate = 48000.0;

/** What the harness was asked to count. */
struct Options
{
    std::string limiter = "vorn"; // vorn, x42-sample-peak, x42-true-peak, lsp-alr-on, lsp-alr-off
    std::string sessionCase = "static";
    int block = 64;
    int blocks = 20000;
    std::string dumps;   // the callgrind output file given to valgrind; its dumps are numbered behind it
    long keepBlock = -1; // a counted block whose dump stays on disk
};

/** The instruction total of a callgrind dump: its "totals:" line (the first event is Ir). */
long long instructionsInDump (const std::string& path)
{
    std::ifstream file (path);
    std::string line;
    while (std::getline (file, line))
        if (line.rfind ("totals:", 0) == 0 || line.rfind ("summary:", 0) == 0)
            return std::stoll (line.substr (line.find (':') + 1));
    return -1;
}

/** Counts body's instructions: collection on for the call alone, then one dump of it. */
class BlockCounter
{
public:
    explicit BlockCounter (const Options& options) : options (options) { counts.reserve (static_cast<std::size_t> (options.blocks)); }

    template <typename Body>
    bool count (Body&& body)
    {
        CALLGRIND_TOGGLE_COLLECT;
        body();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS;
        const auto path = options.dumps + "." + std::to_string (++dumps);
        const auto instructions = instructionsInDump (path);
        if (instructions < 0)
        {
            std::fprintf (stderr, "no instruction total in %s: is the harness running under callgrind with --callgrind-out-file=%s?\n",
                          path.c_str(), options.dumps.c_str());
            return false;
        }
        if (static_cast<long> (counts.size()) != options.keepBlock)
            std::remove (path.c_str());
        else
            std::fprintf (stderr, "block %ld's dump kept: %s\n", options.keepBlock, path.c_str());
        counts.push_back (instructions);
        return true;
    }

    /** One line for the script: limiter, case, block size, blocks, median, 99.9th percentile,
        maximum, and the first costliest blocks' indices. */
    void report() const
    {
        auto sorted = counts;
        std::sort (sorted.begin(), sorted.end());
        const auto at = [&] (double fraction)
        { return sorted[static_cast<std::size_t> (fraction * static_cast<double> (sorted.size() - 1))]; };
        std::vector<std::size_t> order (counts.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto worst = std::min<std::size_t> (5, order.size());
        std::partial_sort (order.begin(), order.begin() + static_cast<long> (worst), order.end(),
                           [&] (std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
        std::printf ("counted %s %s %d %zu %lld %lld %lld", options.limiter.c_str(), options.sessionCase.c_str(), options.block,
                     counts.size(), at (0.5), at (0.999), sorted.back());
        std::printf (" costliest:");
        for (std::size_t k = 0; k < worst; ++k)
            std::printf ("%s%zu=%lld", k == 0 ? "" : ",", order[k], counts[order[k]]);
        std::printf ("\n");
    }

private:
    const Options& options;
    std::vector<long long> counts;
    long dumps = 0;
};

int settleBlocks (int block) { return static_cast<int> (0.5 * rate) / block + 1; }

bool countVorn (const Options& options)
{
    VornProcessor processor;
    processor.setBusesLayout (layoutFor (2));
    setSettings (processor, { gainDb, ceilingDb, releaseMs });
    if (options.sessionCase == "bypassed")
        setParameter (processor, Params::bypassId, 1.0f);
    processor.setInstructionSet (instructions);
    processor.prepareToPlay (rate, options.block);

    BlockSource source (rate, 2, options.block, 1);
    juce::MidiBuffer midi;
    auto& block = source.blocks.front();
    // Half a second first: the input gain has settled, a bypass ramp has finished, and the code
    // has run once (the dynamic linker's first calls are not the block's work).
    for (int settle = 0; settle < settleBlocks (options.block); ++settle)
    {
        source.next();
        processor.processBlock (block, midi);
    }

    Sweep sweep;
    BlockCounter counter (options);
    for (int index = 0; index < options.blocks; ++index)
    {
        source.next();
        if (options.sessionCase == "automation")
            setSettings (processor, sweep.next());
        else if (options.sessionCase == "program" && index % 100 == 0)
            processor.setCurrentProgram ((index / 100) % processor.getNumPrograms());
        if (! counter.count ([&] { processor.processBlock (block, midi); }))
            return false;
    }
    counter.report();
    return true;
}

bool countPeer (const Options& options, const PeerKind& kind)
{
    Lv2Peer peer (kind.uri, rate, options.block, kind.fixedControls);
    if (! peer.isLoaded())
    {
        std::fprintf (stderr, "%s\n", peer.error().c_str());
        return false;
    }
    kind.apply (peer, { gainDb, ceilingDb, releaseMs });
    BlockSource source (rate, 2, options.block, 1);
    juce::AudioBuffer<float> out (2, options.block);
    peer.connect (source.blocks.front().getArrayOfReadPointers(), out.getArrayOfWritePointers());
    for (int settle = 0; settle < settleBlocks (options.block); ++settle)
    {
        source.next();
        peer.run (options.block);
    }

    Sweep sweep;
    BlockCounter counter (options);
    for (int index = 0; index < options.blocks; ++index)
    {
        source.next();
        if (options.sessionCase == "automation")
            kind.apply (peer, sweep.next());
        if (! counter.count ([&] { peer.run (options.block); }))
            return false;
    }
    counter.report();
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const auto value = argument.substr (argument.find ('=') + 1);
        if (argument.rfind ("--limiter=", 0) == 0)
            options.limiter = value;
        else if (argument.rfind ("--case=", 0) == 0)
            options.sessionCase = value;
        else if (argument.rfind ("--block=", 0) == 0)
            options.block = std::stoi (value);
        else if (argument.rfind ("--blocks=", 0) == 0)
            options.blocks = std::stoi (value);
        else if (argument.rfind ("--dumps=", 0) == 0)
            options.dumps = value;
        else if (argument.rfind ("--keep-block=", 0) == 0)
            options.keepBlock = std::stol (value);
        else if (argument == "--instructions=baseline" || argument == "--instructions=avx2")
            instructions = usableInstructionSet (value == "avx2" ? InstructionSet::avx2 : InstructionSet::baseline);
        else
        {
            std::fprintf (stderr, "unknown argument %s\n", argument.c_str());
            return 2;
        }
    }
    const std::vector<std::string> cases { "static", "automation", "program", "bypassed" };
    if (std::find (cases.begin(), cases.end(), options.sessionCase) == cases.end() || options.block <= 0 || options.blocks <= 0)
    {
        std::fprintf (stderr, "--case is one of static, automation, program, bypassed; --block and --blocks are positive\n");
        return 2;
    }
    if (RUNNING_ON_VALGRIND == 0 || options.dumps.empty())
    {
        std::fprintf (stderr, "run under valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=FILE, with --dumps=FILE\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    if (options.limiter == "vorn")
        return countVorn (options) ? 0 : 1;

    // The peers have neither programs nor a bypass of their own: they count the static settings and
    // the automation.
    const std::pair<const char*, const PeerKind*> peers[] = {
        { "x42-sample-peak", &x42SamplePeak }, { "x42-true-peak", &x42TruePeak }, { "lsp-alr-on", &lspAlrOn }, { "lsp-alr-off", &lspAlrOff }
    };
    for (const auto& [name, kind] : peers)
        if (options.limiter == name)
        {
            if (options.sessionCase != "static" && options.sessionCase != "automation")
            {
                std::fprintf (stderr, "a peer counts the static and automation cases only\n");
                return 2;
            }
            return countPeer (options, *kind) ? 0 : 1;
        }
    std::fprintf (stderr, "unknown limiter %s\n", options.limiter.c_str());
    return 2;
}
