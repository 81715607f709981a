/*
 * Turns the command-line words into an Options value, throwing a Failure with one sentence for the
 * first thing it cannot use. parseArguments walks the arguments once. Options that take a value
 * consume the next word, and everything else that is not an option is collected as a positional
 * path. Only after the loop does it choose between one input with one output or a batch with
 * --out-dir, expand folders through addInput, and check how the options combine and their ranges.
 * usageText builds the help text from the readable and writable formats, the CPU count and the
 * pre-roll length.
 */
#include "Options.h"

#include "AudioFiles.h"
#include "HostedVorn.h"

namespace
{
// The character filter runs before getDoubleValue so that only text made of number characters is
// converted; empty or blank text is refused outright.
double parseNumber (const juce::String& option, const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE"))
        throw Failure { option + " needs a number, not \"" + text + "\"." };
    const double value = trimmed.getDoubleValue();
    // Catches text that passes the filter but does not give a finite value, such as an exponent
    // too large for a double.
    if (! std::isfinite (value))
        throw Failure { option + " needs a finite number, not \"" + text + "\"." };
    return value;
}

// Parses as a double first, so "1e3" gives 1000, while "512.5" fails the floor check. The range is
// checked before the cast, so the cast never sees a value outside lowest to highest.
int parseWholeNumber (const juce::String& option, const juce::String& text, int lowest, int highest, const juce::String& what)
{
    const double value = parseNumber (option, text);
    if (value < lowest || value > highest || value != std::floor (value))
        throw Failure { option + " must be a whole number of " + what + " from " + juce::String (lowest) + " to " + juce::String (highest) +
                        ", not " + text + "." };
    return static_cast<int> (value);
}

// Relative paths are taken from the directory the command was run in.
juce::File fileFromArgument (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// A folder given as input stands for the audio files directly inside it, in name order.
void addInput (Options& options, const juce::File& file)
{
    // Anything that is not a folder is added as given, without checking that it exists or is
    // audio.
    if (! file.isDirectory())
    {
        options.inputs.add (file);
        return;
    }
    // Only direct children are searched, not subfolders, and symbolic links are not followed.
    auto found = file.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    // Sorting puts the files in name order, so a folder expands to the same input order on every
    // run.
    found.sort();
    int added = 0;
    for (const auto& child : found)
        if (isReadableAudioName (child))
        {
            options.inputs.add (child);
            ++added;
        }
    // A folder with nothing to render is an error, rather than adding no inputs without a word.
    if (added == 0)
        throw Failure { "the folder " + file.getFullPathName().quoted() + " holds no audio files (" + readFormatsText() + ")." };
}
} // namespace

// The --jobs default shown here is the same CPU count that parseArguments uses as its default.
juce::String usageText()
{
    return juce::String (R"(usage: vorn-render INPUT OUTPUT [options]
       vorn-render INPUT... --out-dir FOLDER [options]
       vorn-render --list-presets [--plugin BUNDLE]

Renders audio through the VORN plug-in, hosted as a DAW hosts it. Reads )") +
           readFormatsText() + R"(, mono or stereo;
writes )" + writeFormatsText() +
           R"(, as the output's name says.

Settings (a preset is applied first, then the settings):
  --preset NAME           a factory preset, e.g. "Loud Master"
  --gain DB               input gain, 0 to 24 dB
  --ceiling DBTP          ceiling, -12 to 0 dBTP: every output sample stays at or below it;
                          inter-sample peaks between samples can pass it on dense material
  --release MS            release time, 1 to 1000 ms
  --bypass                engage the plug-in's own bypass (the output is then the input,
                          undelayed: the bypassed plug-in adds no latency)

Delivery targets (the renderer searches gain and ceiling; preset and release stay as given):
  --target-lufs LUFS      integrated loudness (BS.1770, gated), met within 0.1 LU
  --true-peak-max DBTP    the output's measured true peak stays at or below this
                          Where the target needs less level than the input has, the renderer,
                          as the host, trims the input before the plug-in (down to -40 dB, the
                          plug-in's gain at 0 dB). A target that cannot be met is reported and
                          nothing is written (exit 3).

Several files:
  --out-dir FOLDER        render every INPUT (files, or folders of audio files) into FOLDER,
                          keeping the names (MP3, Ogg and Opus inputs become .wav)
  --jobs N                files rendered at once, one plug-in instance each (default: )" +
           juce::String (juce::SystemStats::getNumCpus()) + R"()
  --album                 one gain and ceiling for all files, so that the album as a whole meets
                          --target-lufs (loudness integrated over all files together); an album
                          runs on one machine, in one run
  --resume                skip the inputs whose output is already in --out-dir (outputs appear
                          only once complete), so that an interrupted batch carries on
  --shard K/N             render only the K-th of N shares of the inputs (1 <= K <= N): runs with
                          K = 1 to N, on one machine or many, render every input exactly once
  --log FILE              append one JSON line per file (written, skipped or failed) to FILE;
                          the logs of several runs or shards join by concatenation

Output:
  --bits 32|24|16         sample format: 32-bit float (WAV's default), 24 or 16-bit integer
                          (FLAC and AIFF: 24 by default, 16 or 24)
  --block N               host block size in frames (default 512)
  --no-latency-compensation
                          keep the plug-in's lookahead delay in the output
  --no-pre-roll           no silent pre-roll: the file's first frame meets the freshly prepared
                          plug-in, whose input gain then glides from 0 dB to its setting, as in a
                          host that starts the plug-in with the file
  --json FILE             also write the settings and the measured results as JSON
  --plot FILE.png         draw input and output level over time, with the ceiling (one input)
  --plugin BUNDLE         the "ZEL VORN.vst3" bundle to load (default: the one this build made)
  --quiet                 no progress bar (it is shown only on a terminal anyway)

Before the first frame of a file the plug-in is fed )" +
           juce::String (HostedVorn::preRollFrames) + R"( frames of silence (24 time constants of its
500-frame input-gain glide) whose output is discarded, so that the file starts at the set gain;
the output lines up with the input and has its length.

Exit status: 0 done, 2 bad arguments or a file that failed, 3 target not reachable, 130 stopped.
)";
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    // This is the default that --jobs replaces.
    options.jobs = juce::SystemStats::getNumCpus();
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances i past the word it returns, so that word is never read as an option. A value
        // such as "-6" after --ceiling is therefore taken as a number, not rejected as an unknown
        // option.
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw Failure { arg + " needs a value." };
            return args[++i];
        };
        // Keeps the trimmed text alongside the number so that later range messages can quote what
        // was typed.
        auto setting = [&]() -> Setting
        {
            const auto text = value();
            return { parseNumber (arg, text), text.trim() };
        };

        // A repeated option overwrites the earlier one, so the last occurrence wins.
        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--preset")
            options.preset = value();
        else if (arg == "--gain")
            options.gain = setting();
        else if (arg == "--ceiling")
            options.ceiling = setting();
        else if (arg == "--release")
            options.release = setting();
        else if (arg == "--target-lufs")
            options.targetLufs = setting();
        else if (arg == "--true-peak-max")
            options.truePeakMax = setting();
        else if (arg == "--bypass")
            options.bypass = true;
        else if (arg == "--album")
            options.album = true;
        else if (arg == "--block")
            options.blockSize = parseWholeNumber (arg, value(), 1, 65536, "frames");
        else if (arg == "--jobs")
            options.jobs = parseWholeNumber (arg, value(), 1, 256, "jobs");
        else if (arg == "--bits")
        {
            const auto text = value();
            // Round-tripping through the integer rejects anything but the plain digits: "24.0",
            // "+24" and "024" all fail, because none of them equals "24" after trimming.
            const int bits = text.getIntValue();
            if (text.trim() != juce::String (bits) || (bits != 16 && bits != 24 && bits != 32))
                throw Failure { "--bits must be 32, 24 or 16, not " + text + "." };
            options.bits = bits;
        }
        else if (arg == "--no-latency-compensation")
            options.compensateLatency = false;
        else if (arg == "--no-pre-roll")
            options.preRoll = false;
        else if (arg == "--plugin")
            options.plugin = fileFromArgument (value());
        else if (arg == "--json")
            options.json = fileFromArgument (value());
        else if (arg == "--plot")
            options.plot = fileFromArgument (value());
        else if (arg == "--out-dir")
            options.outDir = fileFromArgument (value());
        else if (arg == "--resume")
            options.resume = true;
        else if (arg == "--shard")
        {
            const auto text = value();
            // k is the text before the first slash and n the text after it. For "2/8", this run
            // renders share 2 of 8.
            const auto k = text.upToFirstOccurrenceOf ("/", false, false).trim(), n = text.fromFirstOccurrenceOf ("/", false, false).trim();
            // Limiting each part to six digits keeps getIntValue within int range. Forms such as
            // "0/4", "5/4", "2" and "2/" are all rejected.
            if (! text.contains ("/") || ! k.containsOnly ("0123456789") || ! n.containsOnly ("0123456789") || k.isEmpty() || n.isEmpty() ||
                k.length() > 6 || n.length() > 6 || k.getIntValue() < 1 || k.getIntValue() > n.getIntValue())
                throw Failure { "--shard needs K/N with 1 <= K <= N (e.g. 2/8), not \"" + text + "\"." };
            options.shard = k.getIntValue();
            options.shards = n.getIntValue();
        }
        else if (arg == "--log")
            options.log = fileFromArgument (value());
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw Failure { "unknown option " + arg + " (see vorn-render --help)." };
        else
            positional.add (arg);
    }

    // Help and preset listing return before the positional and combination checks, so they need no
    // input or output.
    if (options.help || options.listPresets)
        return options;

    // A batch is chosen by the presence of --out-dir, not by the number of inputs, so one input
    // with --out-dir is a batch too.
    if (options.isBatch())
    {
        if (positional.isEmpty())
            throw Failure { "give one or more input files or folders with --out-dir (see vorn-render --help)." };
        for (const auto& path : positional)
            addInput (options, fileFromArgument (path));
        // A default-constructed File means --plot was not given.
        if (options.plot != juce::File())
            throw Failure { "--plot draws one file; it cannot be used with --out-dir." };
    }
    else
    {
        // Without --out-dir there must be exactly one input and one output, with no folder
        // expansion.
        if (positional.size() != 2)
            throw Failure { "give one input file and one output file, or inputs and --out-dir (see vorn-render --help)." };
        // Folders are only expanded in batch mode. Here a folder is refused rather than added as a
        // single input.
        if (fileFromArgument (positional[0]).isDirectory())
            throw Failure { "the input " + fileFromArgument (positional[0]).getFullPathName().quoted() +
                            " is a folder; render folders with --out-dir." };
        options.inputs.add (fileFromArgument (positional[0]));
        options.output = fileFromArgument (positional[1]);
    }

    // Because the check is on shards > 1, "--shard 1/1" is accepted even without --out-dir.
    if ((options.resume || options.shards > 1) && ! options.isBatch())
        throw Failure { juce::String (options.resume ? "--resume" : "--shard") + " works on a batch; give --out-dir." };
    // An album's settings depend on all its files at once, so it cannot be skipped in part or
    // split across runs.
    if (options.album && (options.resume || options.shards > 1))
        throw Failure { juce::String (options.resume ? "--resume" : "--shard") +
                        " cannot be combined with --album: an album's loudness is measured over all its files in one run." };
    // Album mode only shares a gain and ceiling chosen by the target search, so it needs a target
    // to search for.
    if (options.album && ! options.hasTarget())
        throw Failure { "--album needs --target-lufs or --true-peak-max: it shares the settings that meet them." };
    if (options.album && options.bypass)
        throw Failure { "--album cannot be combined with --bypass." };
    // The target search adjusts gain and ceiling, which have no effect once the plug-in is
    // bypassed.
    if (options.hasTarget() && options.bypass)
        throw Failure { "a delivery target cannot be met with --bypass: the bypassed plug-in does not change the audio." };
    // Only --target-lufs conflicts with --gain here; --true-peak-max alone may be given together
    // with --gain.
    if (options.targetLufs && options.gain)
        throw Failure { "--target-lufs chooses the gain itself; leave out --gain." };
    // Both bounds are inclusive, so -70 and 0 are accepted, and the message quotes the value as
    // typed.
    if (options.targetLufs && (options.targetLufs->value < -70.0 || options.targetLufs->value > 0.0))
        throw Failure { "--target-lufs " + options.targetLufs->text + " is outside -70 to 0 LUFS." };
    if (options.truePeakMax && (options.truePeakMax->value < -30.0 || options.truePeakMax->value > 0.0))
        throw Failure { "--true-peak-max " + options.truePeakMax->text + " is outside -30 to 0 dBTP." };
    return options;
}
