// vorn-render: renders audio files through the built VORN VST 3 bundle, hosted exactly as a DAW
// hosts it, to the given settings or to a delivery target (integrated loudness, true peak), one
// file, a batch or an album, and reports the level and loudness of input and output.

#include "AudioFiles.h"
#include "DeliverySearch.h"
#include "HostedVorn.h"
#include "Jobs.h"
#include "LevelPlot.h"
#include "LoudnessSummary.h"
#include "Options.h"
#include "ParameterTable.h"
#include "Report.h"
#include "VornBundle.h"

#include <csignal>
#include <filesystem>
#include <iostream>

namespace
{
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 384000.0;

/** Thrown out of a render that a signal stopped. */
struct Interrupted
{
};

juce::String describe (const juce::File& file) { return file.getFullPathName().quoted(); }

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error) && ! error;
}

// Installed as <prefix>/bin/vorn-render, the renderer takes the bundle installed beside it in
// <prefix>/lib/vst3; run from the build tree, the bundle that build made.
juce::File defaultBundle()
{
    const auto installed = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                               .getParentDirectory()
                               .getSiblingFile ("lib/vst3/" + VornBundle::builtBundle().getFileName());
    return installed.isDirectory() ? installed : VornBundle::builtBundle();
}

juce::File bundleFor (const Options& options) { return options.plugin == juce::File() ? defaultBundle() : options.plugin; }

// ---- Before anything is rendered: every output path --------------------------------------------------

// A batch keeps each input's name; inputs in a format that is not written become WAV files.
juce::File batchOutputFor (const Options& options, const juce::File& input)
{
    const bool written = input.hasFileExtension ("wav;wave;flac;aif;aiff");
    return options.outDir.getChildFile (written ? input.getFileName() : input.getFileNameWithoutExtension() + ".wav");
}

void checkOutputs (const Options& options)
{
    if (options.isBatch())
    {
        if (! options.outDir.exists() && options.outDir.getParentDirectory().isDirectory())
            options.outDir.createDirectory();
        if (! options.outDir.isDirectory())
            throw Failure { "the output folder " + describe (options.outDir) + " does not exist and cannot be made." };
        if (! options.outDir.hasWriteAccess())
            throw Failure { "the output folder " + describe (options.outDir) + " is read-only." };

        juce::Array<juce::File> outputs;
        for (const auto& input : options.inputs)
        {
            const auto output = batchOutputFor (options, input);
            outputFormatFor (output, options.bits);
            if (outputs.contains (output))
                throw Failure { "two inputs would both be written to " + describe (output) + "; rename one of them." };
            if (sameFile (input, output))
                throw Failure { "the output folder holds the input " + describe (input) + "; choose another --out-dir." };
            outputs.add (output);
        }
    }
    else
    {
        checkWritablePath (options.output, "output file");
        outputFormatFor (options.output, options.bits);
        if (sameFile (options.inputs[0], options.output))
            throw Failure { "the output file must not be the input file." };
    }
    if (options.json != juce::File())
        checkWritablePath (options.json, "JSON file");
    if (options.plot != juce::File())
        checkWritablePath (options.plot, "plot");
}

// ---- One file ----------------------------------------------------------------------------------------

DecodedAudio loadInput (const juce::File& file)
{
    auto audio = readAudioFile (file);
    const int channels = audio.samples.getNumChannels();
    if (channels != 1 && channels != 2)
        throw Failure { describe (file) + " has " + juce::String (channels) + " channels; VORN takes mono or stereo." };
    if (! (audio.sampleRate >= lowestRate && audio.sampleRate <= highestRate))
        throw Failure { describe (file) + " has a sample rate of " + juce::String (audio.sampleRate) +
                        " Hz; vorn-render takes 8 to 384 kHz." };
    return audio;
}

std::unique_ptr<LoudnessSummary> measureInput (const DecodedAudio& audio)
{
    auto summary = std::make_unique<LoudnessSummary> (audio.samples.getNumChannels(), audio.sampleRate);
    summary->add (audio.samples, 0, audio.samples.getNumSamples());
    return summary;
}

/** A plug-in instance with the preset and the settings as given. */
std::unique_ptr<HostedVorn> startPlugin (const Options& options, int channels, double rate)
{
    auto vorn = std::make_unique<HostedVorn> (bundleFor (options), channels, rate, options.blockSize);
    vorn->setPreRoll (options.preRoll);
    if (options.preset.isNotEmpty())
        vorn->applyPreset (options.preset);
    if (options.gain)
        vorn->applySetting (ParameterTable::gain.name, "--gain", options.gain->value, options.gain->text);
    if (options.ceiling)
        vorn->applySetting (ParameterTable::ceiling.name, "--ceiling", options.ceiling->value, options.ceiling->text);
    if (options.release)
        vorn->applySetting (ParameterTable::release.name, "--release", options.release->value, options.release->text);
    if (options.bypass)
        vorn->setBypass (true);
    return vorn;
}

void applyDeliverySettings (HostedVorn& vorn, const DeliverySettings& settings)
{
    vorn.applySetting (ParameterTable::gain.name, "the gain", settings.gainDb, juce::String (settings.gainDb, 2));
    vorn.applySetting (ParameterTable::ceiling.name, "the ceiling", settings.ceilingDbtp, juce::String (settings.ceilingDbtp, 1));
}

juce::String describeSettings (const DeliverySettings& s)
{
    return "gain " + juce::String (s.gainDb, 2) + " dB, ceiling " + juce::String (s.ceilingDbtp, 1) + " dBTP";
}

std::function<bool (double)> progressFor (ProgressLine& progress, int job)
{
    return [&progress, job] (double fraction)
    {
        progress.setFraction (job, fraction);
        return ! stopRequested;
    };
}

/** One search render: the whole input with the settings, measured, nothing kept. */
std::unique_ptr<LoudnessSummary> renderForMeasurement (HostedVorn& vorn, const DecodedAudio& input,
                                                       const std::function<bool (double)>& keepGoing)
{
    auto summary = std::make_unique<LoudnessSummary> (input.samples.getNumChannels(), input.sampleRate);
    const bool completed = vorn.render (
        input.samples, true, [&] (const juce::AudioBuffer<float>& block, int start, int n, juce::int64) { summary->add (block, start, n); },
        keepGoing);
    if (! completed)
        throw Interrupted {};
    return summary;
}

/** The final render into the output file, with everything the report needs. */
void renderToFile (const Options& options, HostedVorn& vorn, const DecodedAudio& input, const LoudnessSummary& inputSummary,
                   FileReport& report, const std::function<bool (double)>& keepGoing)
{
    const int channels = input.samples.getNumChannels();
    const auto& samples = input.samples;
    OutputFile output (report.output, outputFormatFor (report.output, options.bits), input.sampleRate, channels);
    LoudnessSummary outputSummary (channels, input.sampleRate);
    LevelEnvelope envelope (input.sampleRate);

    // The envelope compares input and output where they line up, also when the file keeps the delay.
    const int keptDelay = options.compensateLatency ? 0 : vorn.outputDelay();
    envelope.delayInput (keptDelay);
    envelope.addInput (samples, 0, samples.getNumSamples());

    const bool completed = vorn.render (
        samples, options.compensateLatency,
        [&] (const juce::AudioBuffer<float>& block, int start, int n, juce::int64)
        {
            output.write (block, start, n);
            outputSummary.add (block, start, n);
            envelope.addOutput (block, start, n);
        },
        keepGoing);
    if (! completed)
        throw Interrupted {};
    output.commit();

    report.written = true;
    report.latencySamples = vorn.getLatencySamples();
    report.outputDelaySamples = vorn.outputDelay();
    report.delayCompensated = options.compensateLatency || vorn.isBypassed();
    report.gainDb = vorn.currentValue (ParameterTable::gain.name);
    report.ceilingDbtp = vorn.currentValue (ParameterTable::ceiling.name);
    report.releaseMs = vorn.currentValue (ParameterTable::release.name);
    report.gainText = vorn.currentText (ParameterTable::gain.name);
    report.ceilingText = vorn.currentText (ParameterTable::ceiling.name);
    report.releaseText = vorn.currentText (ParameterTable::release.name);
    report.bypassed = vorn.isBypassed();
    report.in = const_cast<LoudnessSummary&> (inputSummary).finish();
    report.out = outputSummary.finish();

    // What the limiter took: the output against the input after the input gain. Nothing while
    // bypassed; 0 when nothing was limited (the windows then agree to rounding). Likewise the level
    // reduction is 0 where the output is nowhere quieter than the input (a gain above the limiting).
    const double reduction = envelope.largestReductionDb();
    report.largestReductionDb = std::isfinite (reduction) ? std::max (0.0, reduction) : 0.0;
    const double limiting = report.bypassed ? 0.0 : envelope.largestReductionDb (report.gainDb);
    report.largestLimitingDb = std::isfinite (limiting) ? std::max (0.0, limiting) : 0.0;

    if (options.plot != juce::File())
        if (! writeLevelPlot (options.plot, envelope, static_cast<float> (report.ceilingDbtp),
                              "VORN: " + report.input.getFileName() + " (output aligned with input)"))
            throw Failure { "the plot " + describe (options.plot) + " cannot be written." };
}

DeliveryTarget targetOf (const Options& options)
{
    DeliveryTarget target;
    if (options.targetLufs)
        target.integratedLufs = options.targetLufs->value;
    if (options.truePeakMax)
        target.truePeakMaxDbtp = options.truePeakMax->value;
    return target;
}

DeliverySettings settingsOf (HostedVorn& vorn)
{
    return { vorn.currentValue (ParameterTable::gain.name), vorn.currentValue (ParameterTable::ceiling.name) };
}

Failure unreachable (const juce::String& what, const DeliveryResult& result)
{
    return { what + ": the target cannot be met: " + result.unreachableReason + "; nothing was written.", ExitStatus::targetNotReachable };
}

/** One file from reading to the written output, with its own search when there is a target. */
void processFile (const Options& options, FileReport& report, ProgressLine& progress, int job)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto name = report.input.getFileName();
    progress.setActivity (job, name + ": reading");
    const auto input = loadInput (report.input);
    const auto inputSummary = measureInput (input);
    report.channels = input.samples.getNumChannels();
    report.sampleRate = input.sampleRate;
    report.frames = input.samples.getNumSamples();

    auto vorn = startPlugin (options, report.channels, report.sampleRate);
    if (options.hasTarget())
    {
        const double inputLufs = LoudnessSummary::integratedOver ({ inputSummary.get() });
        int pass = 0;
        auto result = Delivery::search (targetOf (options), settingsOf (*vorn), inputLufs,
                                        [&] (const DeliverySettings& settings)
                                        {
                                            progress.setActivity (job, name + ": pass " + juce::String (++pass) + " (" +
                                                                           describeSettings (settings) + ")");
                                            applyDeliverySettings (*vorn, settings);
                                            auto summary = renderForMeasurement (*vorn, input, progressFor (progress, job));
                                            const auto figures = summary->finish();
                                            return DeliveryMeasurement { figures.integratedLufs, figures.truePeakDbtp };
                                        });
        report.delivery = result;
        if (! result.met)
            throw unreachable (describe (report.input), result);
        applyDeliverySettings (*vorn, result.settings);
    }

    progress.setActivity (job, name + ": writing");
    renderToFile (options, *vorn, input, *inputSummary, report, progressFor (progress, job));
    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
}

// Runs one file's work, turning each way it can end into the report.
void runGuarded (FileReport& report, const std::function<void()>& work)
{
    try
    {
        work();
    }
    catch (const Failure& failure)
    {
        report.failure = failure.message;
        report.failureStatus = failure.status;
    }
    catch (const Interrupted&)
    {
        report.failure = "interrupted; " + describe (report.output) + " was not written.";
        report.failureStatus = ExitStatus::interrupted;
    }
    catch (const std::exception& error)
    {
        report.failure = juce::String ("failed: ") + error.what();
        report.failureStatus = ExitStatus::badInput;
    }
}

int exitStatusOf (const std::vector<FileReport>& reports)
{
    int status = ExitStatus::success;
    for (const auto& r : reports)
        if (r.failureStatus == ExitStatus::interrupted)
            return ExitStatus::interrupted;
        else if (r.failureStatus == ExitStatus::badInput || (r.failureStatus != 0 && status == ExitStatus::success))
            status = r.failureStatus;
    return status;
}

// ---- An album: one gain and ceiling for all files ------------------------------------------------------

std::optional<DeliveryResult> processAlbum (const Options& options, std::vector<FileReport>& reports, ProgressLine& progress)
{
    const int count = static_cast<int> (reports.size());
    std::vector<std::optional<DecodedAudio>> inputs (static_cast<std::size_t> (count));
    std::vector<std::unique_ptr<LoudnessSummary>> inputSummaries (static_cast<std::size_t> (count));
    std::vector<std::unique_ptr<HostedVorn>> instances (static_cast<std::size_t> (options.jobs));

    // Each job keeps one instance and makes a new one only for another layout or rate.
    auto instanceFor = [&] (int job, const DecodedAudio& audio) -> HostedVorn&
    {
        auto& slot = instances[static_cast<std::size_t> (job)];
        if (slot == nullptr || slot->getNumChannels() != audio.samples.getNumChannels() || slot->getSampleRate() != audio.sampleRate)
            slot = startPlugin (options, audio.samples.getNumChannels(), audio.sampleRate);
        return *slot;
    };

    progress.setTotal (count);
    runJobs (
        count, options.jobs,
        [&] (int item, int job)
        {
            auto& report = reports[static_cast<std::size_t> (item)];
            runGuarded (report,
                        [&]
                        {
                            progress.setActivity (job, report.input.getFileName() + ": reading");
                            auto audio = loadInput (report.input);
                            inputSummaries[static_cast<std::size_t> (item)] = measureInput (audio);
                            report.channels = audio.samples.getNumChannels();
                            report.sampleRate = audio.sampleRate;
                            report.frames = audio.samples.getNumSamples();
                            inputs[static_cast<std::size_t> (item)] = std::move (audio);
                        });
            progress.setActivity (job, {});
            progress.itemFinished (report.failureStatus != 0);
        },
        progress);

    std::vector<int> good;
    std::vector<const LoudnessSummary*> goodInputs;
    for (int i = 0; i < count; ++i)
        if (inputs[static_cast<std::size_t> (i)])
        {
            good.push_back (i);
            goodInputs.push_back (inputSummaries[static_cast<std::size_t> (i)].get());
        }
    if (good.empty() || stopRequested)
        return std::nullopt;

    // The settings as given, from an instance with the preset and settings applied.
    DeliverySettings start;
    {
        const auto& first = *inputs[static_cast<std::size_t> (good.front())];
        start = settingsOf (instanceFor (0, first));
    }

    const int goodCount = static_cast<int> (good.size());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int pass = 0;
    auto result = Delivery::search (
        targetOf (options), start, LoudnessSummary::integratedOver (goodInputs),
        [&] (const DeliverySettings& settings)
        {
            ++pass;
            std::vector<std::unique_ptr<LoudnessSummary>> outputs (static_cast<std::size_t> (goodCount));
            std::vector<LoudnessFigures> figures (static_cast<std::size_t> (goodCount));
            std::atomic<bool> interrupted { false };
            progress.setTotal (goodCount);
            runJobs (
                goodCount, options.jobs,
                [&] (int item, int job)
                {
                    const auto& audio = *inputs[static_cast<std::size_t> (good[static_cast<std::size_t> (item)])];
                    progress.setActivity (job, "album pass " + juce::String (pass) + " (" + describeSettings (settings) + ")");
                    try
                    {
                        auto& vorn = instanceFor (job, audio);
                        applyDeliverySettings (vorn, settings);
                        outputs[static_cast<std::size_t> (item)] = renderForMeasurement (vorn, audio, progressFor (progress, job));
                        figures[static_cast<std::size_t> (item)] = outputs[static_cast<std::size_t> (item)]->finish();
                    }
                    catch (...)
                    {
                        interrupted = true;
                    }
                    progress.setActivity (job, {});
                    progress.itemFinished (false);
                },
                progress);
            if (interrupted || stopRequested)
                throw Interrupted {};

            DeliveryMeasurement measured { 0.0, -std::numeric_limits<double>::infinity() };
            std::vector<const LoudnessSummary*> parts;
            for (int i = 0; i < goodCount; ++i)
            {
                parts.push_back (outputs[static_cast<std::size_t> (i)].get());
                measured.truePeakDbtp = std::max (measured.truePeakDbtp, figures[static_cast<std::size_t> (i)].truePeakDbtp);
            }
            measured.integratedLufs = LoudnessSummary::integratedOver (parts);
            return measured;
        });
    if (! result.met)
        return result;

    // The album's settings for every file, each written with them.
    progress.setTotal (goodCount);
    runJobs (
        goodCount, options.jobs,
        [&] (int item, int job)
        {
            const int index = good[static_cast<std::size_t> (item)];
            auto& report = reports[static_cast<std::size_t> (index)];
            const auto& audio = *inputs[static_cast<std::size_t> (index)];
            runGuarded (report,
                        [&]
                        {
                            progress.setActivity (job, report.input.getFileName() + ": writing");
                            auto& vorn = instanceFor (job, audio);
                            applyDeliverySettings (vorn, result.settings);
                            report.delivery = result;
                            renderToFile (options, vorn, audio, *inputSummaries[static_cast<std::size_t> (index)], report,
                                          progressFor (progress, job));
                            report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
                        });
            progress.setActivity (job, {});
            progress.itemFinished (report.failureStatus != 0);
        },
        progress);
    runOnMessageThread ([&] { instances.clear(); });
    return result;
}

// ---- The run ------------------------------------------------------------------------------------------

int run (const Options& options)
{
    checkOutputs (options);

    std::vector<FileReport> reports;
    for (const auto& input : options.inputs)
    {
        FileReport report;
        report.input = input;
        report.output = options.isBatch() ? batchOutputFor (options, input) : options.output;
        reports.push_back (report);
    }

    // The bundle must load before anything is read: a missing plug-in is the run's failure, not a file's.
    if (! bundleFor (options).exists())
        throw Failure { "the plug-in bundle " + describe (bundleFor (options)) + " does not exist (build it, or give --plugin)." };

    ProgressLine progress (! options.quiet, options.jobs);
    std::optional<DeliveryResult> album;
    if (options.album)
    {
        album = processAlbum (options, reports, progress);
    }
    else
    {
        progress.setTotal (static_cast<int> (reports.size()));
        runJobs (
            static_cast<int> (reports.size()), options.jobs,
            [&] (int item, int job)
            {
                auto& report = reports[static_cast<std::size_t> (item)];
                runGuarded (report, [&] { processFile (options, report, progress, job); });
                progress.setActivity (job, {});
                progress.itemFinished (report.failureStatus != 0);
            },
            progress);
    }
    progress.clear();

    if (album && ! album->met)
    {
        throw unreachable ("the album", *album);
    }

    if (! options.isBatch())
    {
        const auto& report = reports.front();
        if (! report.written)
            throw Failure { report.failure, report.failureStatus };
        printFileSummary (report, options);
        if (options.json != juce::File())
        {
            writeJson (options.json, fileToJson (report, options));
            std::cout << "  summary " << options.json.getFullPathName() << "\n";
        }
        if (options.plot != juce::File())
            std::cout << "  plot " << options.plot.getFullPathName() << "\n";
        return ExitStatus::success;
    }

    for (const auto& report : reports)
        if (! report.written)
            std::cerr << "vorn-render: " << report.input.getFileName() << ": " << report.failure << std::endl;
    printBatchTable (reports, album, options);
    if (options.json != juce::File())
    {
        writeJson (options.json, batchToJson (reports, album, options));
        std::cout << "  summary " << options.json.getFullPathName() << "\n";
    }
    return exitStatusOf (reports);
}

int listPresets (const Options& options)
{
    HostedVorn vorn (bundleFor (options), 2, 48000.0, 512);
    for (const auto& name : vorn.presetNames())
        std::cout << name << "\n";
    return ExitStatus::success;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    std::signal (SIGINT, [] (int) { stopRequested = true; });
    std::signal (SIGTERM, [] (int) { stopRequested = true; });

    // Hosting a VST 3 plug-in needs the framework's message manager, as in a DAW. Every path
    // returns through here, so that the framework shuts down in order.
    juce::ScopedJuceInitialiser_GUI framework;
    int status = ExitStatus::success;
    try
    {
        const auto options = parseArguments (args);
        if (options.help)
            std::cout << usageText();
        else if (options.listPresets)
            status = listPresets (options);
        else
            status = run (options);
    }
    catch (const Failure& failure)
    {
        std::cerr << "vorn-render: " << failure.message << std::endl;
        status = failure.status;
    }
    std::cout.flush();
    return status;
}
