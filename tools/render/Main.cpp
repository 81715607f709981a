// vorn-render: renders an audio file through the built VORN VST 3 bundle, hosted exactly as a
// DAW hosts it, and reports the level and loudness of input and output.

#include "AudioFileCheck.h"
#include "LevelPlot.h"
#include "LoudnessSummary.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace
{
constexpr int badInput = 2;
constexpr int interrupted = 130;
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 384000.0;

volatile std::sig_atomic_t stopRequested = 0;

/** A failure the user can act on: one plain sentence, exit status 2. */
struct Failure
{
    juce::String message;
};

const char* usage = R"(usage: vorn-render INPUT OUTPUT [options]
       vorn-render --list-presets [--plugin BUNDLE]

Renders INPUT (WAV, AIFF or FLAC; mono or stereo) through the VORN plug-in into OUTPUT (WAV).

  --preset NAME           a factory preset, e.g. "Loud Master" (applied before the settings below)
  --gain DB               input gain, 0 to 24 dB
  --ceiling DBTP          true-peak ceiling, -12 to 0 dBTP
  --release MS            release time, 1 to 1000 ms
  --bypass                engage the plug-in's own bypass
  --block N               host block size in frames (default 512)
  --bits 32|24|16         output sample format: 32-bit float (default), 24 or 16-bit integer
  --no-latency-compensation
                          keep the plug-in's lookahead delay in the output
  --plugin BUNDLE         the "ZEL VORN.vst3" bundle to load (default: the one next to this build)
  --json FILE             also write the summary as JSON
  --plot FILE.png         draw input and output level over time, with the ceiling
  --quiet                 no progress bar
)";

struct Options
{
    juce::File input, output, plugin, json, plot;
    juce::String preset;
    std::optional<float> gain, ceiling, release;
    bool bypass = false;
    int blockSize = 512;
    int bits = 32;
    bool compensateLatency = true;
    bool listPresets = false;
    bool quiet = false;
};

float parseNumber (const juce::String& option, const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE") || trimmed.getDoubleValue() != trimmed.getDoubleValue())
        throw Failure { option + " needs a number, not \"" + text + "\"." };
    const double value = trimmed.getDoubleValue();
    if (! std::isfinite (value))
        throw Failure { option + " needs a finite number, not \"" + text + "\"." };
    return static_cast<float> (value);
}

juce::File fileFromArgument (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw Failure { arg + " needs a value." };
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (arg == "--preset")
            options.preset = value();
        else if (arg == "--gain")
            options.gain = parseNumber (arg, value());
        else if (arg == "--ceiling")
            options.ceiling = parseNumber (arg, value());
        else if (arg == "--release")
            options.release = parseNumber (arg, value());
        else if (arg == "--bypass")
            options.bypass = true;
        else if (arg == "--block")
        {
            const auto text = value();
            const float block = parseNumber (arg, text);
            if (block < 1.0f || block > 65536.0f || block != std::floor (block))
                throw Failure { "--block must be a whole number of frames from 1 to 65536, not " + text + "." };
            options.blockSize = static_cast<int> (block);
        }
        else if (arg == "--bits")
        {
            const auto text = value();
            options.bits = text.getIntValue();
            if (text.trim() != juce::String (options.bits) || (options.bits != 16 && options.bits != 24 && options.bits != 32))
                throw Failure { "--bits must be 32, 24 or 16, not " + text + "." };
        }
        else if (arg == "--no-latency-compensation")
            options.compensateLatency = false;
        else if (arg == "--plugin")
            options.plugin = fileFromArgument (value());
        else if (arg == "--json")
            options.json = fileFromArgument (value());
        else if (arg == "--plot")
            options.plot = fileFromArgument (value());
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw Failure { "unknown option " + arg + " (see vorn-render --help)." };
        else
            positional.add (arg);
    }

    if (options.listPresets)
        return options;
    if (positional.size() != 2)
        throw Failure { "give one input file and one output file (see vorn-render --help)." };
    options.input = fileFromArgument (positional[0]);
    options.output = fileFromArgument (positional[1]);
    return options;
}

// ---- The plug-in, hosted ---------------------------------------------------------------------------

juce::File defaultBundle()
{
    const auto relative = juce::String ("VornPlugin_artefacts/Release/VST3/ZEL VORN.vst3");
    const auto beside = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    if (beside.getChildFile (relative).isDirectory())
        return beside.getChildFile (relative);
    return juce::File (VORN_BUILD_DIR).getChildFile (relative);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double rate, int blockSize)
{
    if (! bundle.exists())
        throw Failure { "the plug-in bundle " + bundle.getFullPathName().quoted() + " does not exist (build it, or give --plugin)." };

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        throw Failure { bundle.getFullPathName().quoted() + " is not a loadable VST 3 plug-in." };

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    if (instance == nullptr)
        throw Failure { "the plug-in could not be started: " + error };
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    // The host lists the plug-in's own "Bypass" and its own host bypass under the same name.
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name && parameter != plugin.getBypassParameter())
            return parameter;
    return nullptr;
}

// The leading number of a parameter's display text, e.g. -12.0 from "-12.0 dBTP".
float numberInText (const juce::String& text) { return text.initialSectionContainingOnly ("0123456789+-.").getFloatValue(); }

void applySetting (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& option, float value)
{
    auto* parameter = findParameter (plugin, name);
    if (parameter == nullptr)
        throw Failure { "the plug-in has no parameter " + name.quoted() + "." };

    // The range, in the parameter's own units, as the plug-in itself displays its ends.
    const auto lowest = parameter->getText (0.0f, 1024), highest = parameter->getText (1.0f, 1024);
    const float minimum = numberInText (lowest), maximum = numberInText (highest);
    auto unit = highest.fromFirstOccurrenceOf (" ", false, false);
    if (unit.isEmpty())
        unit = parameter->getLabel();

    if (value < minimum || value > maximum)
        throw Failure { option + " " + juce::String (value) + " is outside the range of " + name + ", " +
                        lowest.upToFirstOccurrenceOf (" ", false, false) + " to " + highest.upToFirstOccurrenceOf (" ", false, false) +
                        " " + unit + "." };

    parameter->setValueNotifyingHost (parameter->getValueForText (juce::String (value)));
}

void listPresets (juce::AudioPluginInstance& plugin)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        std::cout << plugin.getProgramName (i) << "\n";
}

void applyPreset (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    juce::StringArray names;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
    {
        names.add (plugin.getProgramName (i).quoted());
        if (plugin.getProgramName (i) == name)
        {
            plugin.setCurrentProgram (i);
            return;
        }
    }
    throw Failure { "unknown preset " + name.quoted() + "; the presets are " + names.joinIntoString (", ") + "." };
}

juce::String currentText (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    auto* parameter = findParameter (plugin, name);
    if (parameter == nullptr)
        return "?";
    auto text = parameter->getCurrentValueAsText();
    if (parameter->getLabel().isNotEmpty())
        text << " " << parameter->getLabel();
    return text;
}

// ---- Progress on a terminal --------------------------------------------------------------------------

class Progress
{
public:
    explicit Progress (bool enabled) : shown (enabled && isatty (STDERR_FILENO) != 0) {}

    void update (juce::int64 done, juce::int64 total)
    {
        if (! shown || total <= 0)
            return;
        const int percent = static_cast<int> (100 * done / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const int width = 40, filled = width * percent / 100;
        std::fprintf (stderr, "\r  [%s%s] %3d%%", std::string (static_cast<std::size_t> (filled), '#').c_str(),
                      std::string (static_cast<std::size_t> (width - filled), '.').c_str(), percent);
        std::fflush (stderr);
    }

    ~Progress()
    {
        if (shown && lastPercent >= 0)
            std::fprintf (stderr, "\r%60s\r", "");
    }

private:
    bool shown;
    int lastPercent = -1;
};

// ---- Reports ----------------------------------------------------------------------------------------

juce::var toJson (double value) { return std::isfinite (value) ? juce::var (std::round (value * 100.0) / 100.0) : juce::var(); }

juce::var figuresToJson (const LoudnessFigures& f)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("samplePeakDbfs", toJson (f.samplePeakDbfs));
    object->setProperty ("truePeakDbtp", toJson (f.truePeakDbtp));
    object->setProperty ("integratedLufs", toJson (f.integratedLufs));
    object->setProperty ("maxMomentaryLufs", toJson (f.maxMomentaryLufs));
    object->setProperty ("maxShortTermLufs", toJson (f.maxShortTermLufs));
    return juce::var (object);
}

void printSummary (const LoudnessFigures& in, const LoudnessFigures& out, double reductionDb, double limitingDb)
{
    auto row = [] (const char* label, double a, double b)
    { std::printf ("  %-24s %10s %10s\n", label, formatLevel (a).toRawUTF8(), formatLevel (b).toRawUTF8()); };
    std::printf ("  %-24s %10s %10s\n", "", "input", "output");
    row ("sample peak (dBFS)", in.samplePeakDbfs, out.samplePeakDbfs);
    row ("true peak (dBTP)", in.truePeakDbtp, out.truePeakDbtp);
    row ("integrated (LUFS)", in.integratedLufs, out.integratedLufs);
    row ("max momentary (LUFS)", in.maxMomentaryLufs, out.maxMomentaryLufs);
    row ("max short-term (LUFS)", in.maxShortTermLufs, out.maxShortTermLufs);
    std::printf ("  %-24s %10s dB  (output against input)\n", "largest level reduction", formatLevel (reductionDb).toRawUTF8());
    std::printf ("  %-24s %10s dB  (output against input plus the input gain)\n", "largest limiting", formatLevel (limitingDb).toRawUTF8());
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error) && ! error;
}

// ---- The render ---------------------------------------------------------------------------------------

int render (const Options& options)
{
    // The input: an existing, readable, complete WAV, AIFF or FLAC file, mono or stereo.
    const auto& input = options.input;
    if (! input.existsAsFile())
        throw Failure { "the input file " + input.getFullPathName().quoted() + " does not exist." };
    if (! input.hasReadAccess() || ! juce::FileInputStream (input).openedOk())
        throw Failure { "the input file " + input.getFullPathName().quoted() + " cannot be read." };
    if (sameFile (input, options.output))
        throw Failure { "the output file must not be the input file." };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        throw Failure { input.getFullPathName().quoted() + " is not an audio file that vorn-render reads (WAV, AIFF or FLAC)." };
    if (const auto truncation = findTruncation (input); truncation.isNotEmpty())
        throw Failure { input.getFullPathName().quoted() + " cannot be used: " + truncation + "." };
    if (reader->lengthInSamples <= 0)
        throw Failure { input.getFullPathName().quoted() + " holds no audio." };

    const int channels = static_cast<int> (reader->numChannels);
    const double rate = reader->sampleRate;
    if (channels != 1 && channels != 2)
        throw Failure { input.getFullPathName().quoted() + " has " + juce::String (channels) + " channels; VORN takes mono or stereo." };
    if (! (rate >= lowestRate && rate <= highestRate))
        throw Failure { input.getFullPathName().quoted() + " has a sample rate of " + juce::String (rate) +
                        " Hz; vorn-render takes 8 to 384 kHz." };

    // The output goes to a temporary file beside the target and replaces it only when complete.
    const auto& output = options.output;
    if (output.isDirectory())
        throw Failure { "the output path " + output.getFullPathName().quoted() + " is a folder." };
    if (! output.getParentDirectory().isDirectory() || ! output.getParentDirectory().hasWriteAccess())
        throw Failure { "the output file " + output.getFullPathName().quoted() +
                        " cannot be written (its folder is missing or read-only)." };
    juce::TemporaryFile temporary (output, juce::TemporaryFile::useHiddenFile);

    // The plug-in, hosted as a DAW does, in the file's channel layout and rate.
    auto plugin = loadPlugin (options.plugin == juce::File() ? defaultBundle() : options.plugin, rate, options.blockSize);
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin->setBusesLayout (layout))
        throw Failure { "the plug-in refused a " + set.getDescription() + " layout." };

    if (options.preset.isNotEmpty())
        applyPreset (*plugin, options.preset);
    if (options.gain)
        applySetting (*plugin, "Gain", "--gain", *options.gain);
    if (options.ceiling)
        applySetting (*plugin, "Ceiling", "--ceiling", *options.ceiling);
    if (options.release)
        applySetting (*plugin, "Release", "--release", *options.release);
    if (options.bypass)
    {
        if (auto* bypass = findParameter (*plugin, "Bypass"))
            bypass->setValueNotifyingHost (1.0f);
        else
            throw Failure { "the plug-in has no parameter \"Bypass\"." };
    }

    plugin->prepareToPlay (rate, options.blockSize);
    const int latency = plugin->getLatencySamples();
    const int skip = options.compensateLatency ? latency : 0;

    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
    if (! stream->openedOk())
        throw Failure { "the output file " + output.getFullPathName().quoted() + " cannot be written." };
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned> (channels), options.bits, {}, 0));
    if (writer == nullptr)
        throw Failure { "the output file " + output.getFullPathName().quoted() + " cannot be written as WAV." };
    stream.release(); // the writer owns it now

    const float ceilingDb = numberInText (findParameter (*plugin, "Ceiling")->getCurrentValueAsText());
    const float inputGainDb = numberInText (findParameter (*plugin, "Gain")->getCurrentValueAsText());
    std::cout << "vorn-render: " << input.getFileName() << " (" << channels << " ch, " << rate << " Hz, "
              << juce::String (static_cast<double> (reader->lengthInSamples) / rate, 2) << " s)\n"
              << "  preset " << (options.preset.isEmpty() ? juce::String ("none") : options.preset.quoted()) << ", gain "
              << currentText (*plugin, "Gain") << ", ceiling " << currentText (*plugin, "Ceiling") << ", release "
              << currentText (*plugin, "Release") << ", bypass " << currentText (*plugin, "Bypass") << "\n"
              << "  latency " << latency << " samples" << (options.compensateLatency ? ", compensated" : ", kept in the output") << "\n";

    // Host-sized blocks at the file's rate; L extra frames of silence flush the lookahead.
    const juce::int64 length = reader->lengthInSamples;
    const juce::int64 total = length + skip;
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    LoudnessSummary inputSummary (channels, rate), outputSummary (channels, rate);
    LevelEnvelope envelope (rate);
    Progress progress (! options.quiet);

    for (juce::int64 position = 0; position < total; position += options.blockSize)
    {
        if (stopRequested != 0)
        {
            writer.reset();
            std::cerr << "vorn-render: interrupted; " << output.getFullPathName().quoted() << " was not written.\n";
            return interrupted;
        }

        const int n = static_cast<int> (std::min<juce::int64> (options.blockSize, total - position));
        block.setSize (channels, n, false, false, true);
        block.clear();
        const int fromFile = static_cast<int> (juce::jlimit<juce::int64> (0, n, length - position));
        if (fromFile > 0)
        {
            reader->read (&block, 0, fromFile, position, true, true);
            inputSummary.add (block, 0, fromFile);
            envelope.addInput (block, 0, fromFile);
        }

        plugin->processBlock (block, midi);

        // Drop the first L frames of output so that it lines up with the input.
        const int first = static_cast<int> (juce::jlimit<juce::int64> (0, n, skip - position));
        const int keep = static_cast<int> (std::min<juce::int64> (n - first, length - std::max<juce::int64> (0, position + first - skip)));
        if (keep > 0)
        {
            if (! writer->writeFromAudioSampleBuffer (block, first, keep))
                throw Failure { "writing " + output.getFullPathName().quoted() + " failed (is the disk full?)." };
            outputSummary.add (block, first, keep);
            envelope.addOutput (block, first, keep);
        }
        progress.update (position + n, total);
    }

    writer.reset(); // completes the WAV header
    plugin->releaseResources();
    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "the output file " + output.getFullPathName().quoted() + " could not be put in place." };

    const auto in = inputSummary.finish();
    const auto out = outputSummary.finish();
    const double reduction = envelope.largestReductionDb();
    const double limiting = envelope.largestReductionDb (options.bypass ? 0.0 : inputGainDb);
    std::cout << "  wrote " << output.getFullPathName() << "\n\n";
    printSummary (in, out, reduction, limiting);

    if (options.json != juce::File())
    {
        auto* root = new juce::DynamicObject();
        root->setProperty ("input", figuresToJson (in));
        root->setProperty ("output", figuresToJson (out));
        root->setProperty ("largestReductionDb", toJson (reduction));
        root->setProperty ("largestLimitingDb", toJson (limiting));
        root->setProperty ("inputGainDb", inputGainDb);
        root->setProperty ("latencySamples", latency);
        root->setProperty ("latencyCompensated", options.compensateLatency);
        root->setProperty ("sampleRate", rate);
        root->setProperty ("channels", channels);
        root->setProperty ("frames", static_cast<juce::int64> (length));
        root->setProperty ("ceilingDbtp", ceilingDb);
        if (! options.json.replaceWithText (juce::JSON::toString (juce::var (root)) + "\n"))
            throw Failure { "the JSON file " + options.json.getFullPathName().quoted() + " cannot be written." };
        std::cout << "  summary " << options.json.getFullPathName() << "\n";
    }

    if (options.plot != juce::File())
    {
        if (! writeLevelPlot (options.plot, envelope, ceilingDb, "VORN: " + input.getFileName() + " (output aligned with input)"))
            throw Failure { "the plot " + options.plot.getFullPathName().quoted() + " cannot be written." };
        std::cout << "  plot " << options.plot.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    std::signal (SIGINT, [] (int) { stopRequested = 1; });
    std::signal (SIGTERM, [] (int) { stopRequested = 1; });

    // Hosting a VST 3 plug-in needs the framework's message manager, as in a DAW.
    juce::ScopedJuceInitialiser_GUI framework;

    try
    {
        const auto options = parseArguments (args);
        if (options.listPresets)
        {
            auto plugin = loadPlugin (options.plugin == juce::File() ? defaultBundle() : options.plugin, 48000.0, 512);
            listPresets (*plugin);
            return 0;
        }
        return render (options);
    }
    catch (const Failure& failure)
    {
        std::cerr << "vorn-render: " << failure.message << std::endl;
        return badInput;
    }
}
