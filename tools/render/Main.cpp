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
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <unistd.h>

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
    if (options.log != juce::File())
        checkWritablePath (options.log, "log");
    if (options.plot != juce::File())
        checkWritablePath (options.plot, "plot");
}

// ---- One file ----------------------------------------------------------------------------------------

// Frames read at a time where no plug-in block size applies (measuring the input alone).
constexpr int measuringBlockFrames = 8192;

std::unique_ptr<AudioFileReader> openInput (const juce::File& file)
{
    auto reader = std::make_unique<AudioFileReader> (file);
    const int channels = reader->getNumChannels();
    if (channels != 1 && channels != 2)
        throw Failure { describe (file) + " has " + juce::String (channels) + " channels; VORN takes mono or stereo." };
    if (! (reader->getSampleRate() >= lowestRate && reader->getSampleRate() <= highestRate))
        throw Failure { describe (file) + " has a sample rate of " + juce::String (reader->getSampleRate()) +
                        " Hz; vorn-render takes 8 to 384 kHz." };
    return reader;
}

/** The input from its first frame, each block shown to observe (if any) as it is read. */
HostedVorn::Source sourceFrom (AudioFileReader& reader, const std::function<void (const juce::AudioBuffer<float>&, int)>& observe)
{
    reader.rewind();
    return [&reader, observe] (juce::AudioBuffer<float>& block, int frames)
    {
        const int got = reader.read (block, frames);
        if (observe && got > 0)
            observe (block, got);
        return got;
    };
}

/** A pass over the input alone, measuring it: what a delivery's search starts from. */
std::unique_ptr<LoudnessSummary> measureInput (AudioFileReader& reader, const std::function<bool (double)>& keepGoing)
{
    auto summary = std::make_unique<LoudnessSummary> (reader.getNumChannels(), reader.getSampleRate());
    juce::AudioBuffer<float> block (reader.getNumChannels(), measuringBlockFrames);
    reader.rewind();
    juce::int64 done = 0;
    for (int got = measuringBlockFrames; got == measuringBlockFrames;)
    {
        got = reader.read (block, measuringBlockFrames);
        summary->add (block, 0, got);
        done += got;
        if (! keepGoing (std::min (1.0, static_cast<double> (done) / static_cast<double> (std::max<juce::int64> (1, reader.getLength())))))
            throw Interrupted {};
    }
    return summary;
}

InputLevels levelsOf (const LoudnessFigures& figures) { return { figures.integratedLufs, figures.truePeakDbtp, figures.samplePeakDbfs }; }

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
    return (s.trimDb != 0.0 ? "trim " + juce::String (s.trimDb, 2) + " dB, " : juce::String()) + "gain " + juce::String (s.gainDb, 2) +
           " dB, ceiling " + juce::String (s.ceilingDbtp, 1) + " dBTP";
}

std::function<bool (double)> progressFor (ProgressLine& progress, int job)
{
    return [&progress, job] (double fraction)
    {
        progress.setFraction (job, fraction);
        return ! stopRequested;
    };
}

/** One search render: the whole input with the settings, measured for what the search decides
    on, nothing written. */
std::unique_ptr<LoudnessSummary> renderForMeasurement (HostedVorn& vorn, AudioFileReader& input, double trimDb, bool truePeak,
                                                       const std::function<bool (double)>& keepGoing)
{
    auto summary =
        std::make_unique<LoudnessSummary> (input.getNumChannels(), input.getSampleRate(),
                                           truePeak ? LoudnessSummary::Contents::loudnessAndTruePeak : LoudnessSummary::Contents::loudness);
    const bool completed = vorn.render (
        sourceFrom (input, {}), input.getLength(), HostedVorn::trimGainFor (trimDb), true,
        [&] (const juce::AudioBuffer<float>& block, int start, int n, juce::int64) { summary->add (block, start, n); }, keepGoing);
    if (! completed)
        throw Interrupted {};
    return summary;
}

/** A delivery's first pass: the input measured into inputSummary and, since the search tries 0 dB
    first on an input louder than the target (as most finished masters are), rendered there (no
    gain, no trim) with the given ceiling; returns the output's loudness meter. */
std::unique_ptr<LoudnessSummary> measureInputAndZero (HostedVorn& vorn, AudioFileReader& input, double ceilingDbtp,
                                                      LoudnessSummary& inputSummary, const std::function<bool (double)>& keepGoing)
{
    DeliverySettings zero;
    zero.ceilingDbtp = ceilingDbtp;
    applyDeliverySettings (vorn, zero);
    auto output = std::make_unique<LoudnessSummary> (input.getNumChannels(), input.getSampleRate(), LoudnessSummary::Contents::loudness);
    if (! vorn.render (
            sourceFrom (input, [&] (const juce::AudioBuffer<float>& block, int n) { inputSummary.add (block, 0, n); }), input.getLength(),
            1.0f, true, [&] (const juce::AudioBuffer<float>& block, int first, int n, juce::int64) { output->add (block, first, n); },
            keepGoing))
        throw Interrupted {};
    return output;
}

/** A render into the output file, with everything the report needs: the output is written under
    its hidden name and measured, the input measured (unless it was before) and compared with it.
    commit() puts the file in place and fills the report; destroyed without it, nothing is left. */
class FileRender
{
public:
    FileRender (const Options& optionsToUse, FileReport& reportToFill, HostedVorn& vornToUse, AudioFileReader& inputToRead,
                const LoudnessSummary* measuredInput, double trim) :
        options (optionsToUse),
        report (reportToFill), vorn (vornToUse), input (inputToRead), trimDb (trim),
        output (report.output, outputFormatFor (report.output, options.bits), input.getSampleRate(), input.getNumChannels()),
        outputSummary (input.getNumChannels(), input.getSampleRate()),
        // What the limiter took is the output against the input after the trim and the input gain.
        envelope (input.getSampleRate(), options.plot != juce::File(), vorn.currentValue (ParameterTable::gain.name) + trimDb)
    {
        if (measuredInput == nullptr)
            ownInputSummary = std::make_unique<LoudnessSummary> (input.getNumChannels(), input.getSampleRate());
        inputSummary = measuredInput != nullptr ? measuredInput : ownInputSummary.get();
    }

    /** Renders the whole input; returns the output's measurement. */
    LoudnessFigures run (const std::function<bool (double)>& keepGoing)
    {
        // The envelope compares input and output where they line up, also when the file keeps the delay.
        envelope.delayInput (options.compensateLatency ? 0 : vorn.outputDelay());
        const bool completed = vorn.render (
            sourceFrom (input,
                        [this] (const juce::AudioBuffer<float>& block, int n)
                        {
                            if (ownInputSummary != nullptr)
                                ownInputSummary->add (block, 0, n);
                            envelope.addInput (block, 0, n);
                        }),
            input.getLength(), HostedVorn::trimGainFor (trimDb), options.compensateLatency,
            [&] (const juce::AudioBuffer<float>& block, int start, int n, juce::int64)
            {
                output.write (block, start, n);
                outputSummary.add (block, start, n);
                envelope.addOutput (block, start, n);
            },
            keepGoing);
        if (! completed)
            throw Interrupted {};
        // An album keeps one render of each file until all are done: only what it needs stays.
        output.finishWriting();
        const auto figures = outputSummary.finish();
        outputSummary.keepOnlyGatingBlocks();
        return figures;
    }

    const LoudnessSummary& outputMeasurement() const { return outputSummary; }

    void commit()
    {
        output.commit();

        report.written = true;
        report.frames = input.getLength();
        report.latencySamples = vorn.getLatencySamples();
        report.outputDelaySamples = vorn.outputDelay();
        report.delayCompensated = options.compensateLatency || vorn.isBypassed();
        report.trimDb = trimDb;
        report.gainDb = vorn.currentValue (ParameterTable::gain.name);
        report.ceilingDbtp = vorn.currentValue (ParameterTable::ceiling.name);
        report.releaseMs = vorn.currentValue (ParameterTable::release.name);
        report.gainText = vorn.currentText (ParameterTable::gain.name);
        report.ceilingText = vorn.currentText (ParameterTable::ceiling.name);
        report.releaseText = vorn.currentText (ParameterTable::release.name);
        report.bypassed = vorn.isBypassed();
        report.in = const_cast<LoudnessSummary*> (inputSummary)->finish();
        report.out = outputSummary.finish();

        // Nothing limited while bypassed; 0 when nothing was limited (the windows then agree to
        // rounding). Likewise the level reduction is 0 where the output is nowhere quieter than
        // the input (a gain above the limiting).
        const double reduction = envelope.largestReductionDb();
        report.largestReductionDb = std::isfinite (reduction) ? std::max (0.0, reduction) : 0.0;
        const double limiting = report.bypassed ? 0.0 : envelope.largestLimitingDb();
        report.largestLimitingDb = std::isfinite (limiting) ? std::max (0.0, limiting) : 0.0;

        if (options.plot != juce::File())
            if (! writeLevelPlot (options.plot, envelope, static_cast<float> (report.ceilingDbtp),
                                  "VORN: " + report.input.getFileName() + " (output aligned with input)"))
                throw Failure { "the plot " + describe (options.plot) + " cannot be written." };
    }

private:
    const Options& options;
    FileReport& report;
    HostedVorn& vorn;
    AudioFileReader& input;
    double trimDb;
    OutputFile output;
    LoudnessSummary outputSummary;
    std::unique_ptr<LoudnessSummary> ownInputSummary;
    const LoudnessSummary* inputSummary = nullptr;
    LevelEnvelope envelope;
};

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
    return { vorn.currentValue (ParameterTable::gain.name), vorn.currentValue (ParameterTable::ceiling.name), 0.0 };
}

Failure unreachable (const juce::String& what, const DeliveryResult& result)
{
    return { what + ": the target cannot be met: " + result.unreachableReason + "; nothing was written.", ExitStatus::targetNotReachable };
}

/** One file from reading to the written output, with its own search when there is a target. A
    delivery measures the input first; the search's renders are measured and written only when
    the search expects them to be the last, so that the last one is kept rather than rendered again. */
void processFile (const Options& options, FileReport& report, ProgressLine& progress, int job)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto name = report.input.getFileName();
    progress.setActivity (job, name + ": reading");
    const auto input = openInput (report.input);
    report.channels = input->getNumChannels();
    report.sampleRate = input->getSampleRate();
    report.frames = input->getLength();

    auto vorn = startPlugin (options, report.channels, report.sampleRate);
    std::unique_ptr<FileRender> render;
    if (options.hasTarget())
    {
        const auto target = targetOf (options);
        const auto start = settingsOf (*vorn);
        progress.setActivity (job, name + ": measuring");
        LoudnessSummary inputSummary (report.channels, report.sampleRate);
        const auto atZero =
            measureInputAndZero (*vorn, *input, Delivery::startingCeiling (target, start), inputSummary, progressFor (progress, job))
                ->finish();
        report.frames = input->getLength();
        auto levels = levelsOf (inputSummary.finish());
        levels.outputLufsAtZero = atZero.integratedLufs;

        int pass = 0;
        auto result = Delivery::search (
            target, start, levels,
            [&] (const DeliverySettings& settings, const PassRequest& request)
            {
                progress.setActivity (job, name + ": pass " + juce::String (++pass) + " (" + describeSettings (settings) + ")");
                applyDeliverySettings (*vorn, settings);
                render.reset();
                LoudnessFigures figures;
                if (request.likelyFinal)
                {
                    render = std::make_unique<FileRender> (options, report, *vorn, *input, &inputSummary, settings.trimDb);
                    figures = render->run (progressFor (progress, job));
                }
                else
                {
                    figures =
                        renderForMeasurement (*vorn, *input, settings.trimDb, request.needsTruePeak, progressFor (progress, job))->finish();
                }
                return DeliveryMeasurement { figures.integratedLufs, figures.truePeakDbtp };
            });
        if (! result.met)
        {
            report.delivery = result;
            throw unreachable (describe (report.input), result);
        }
        if (! result.lastPassWasFinal)
        {
            applyDeliverySettings (*vorn, result.settings);
            progress.setActivity (job, name + ": writing");
            render = std::make_unique<FileRender> (options, report, *vorn, *input, &inputSummary, result.settings.trimDb);
            const auto written = render->run (progressFor (progress, job));
            // A pass that needed no true peak did not measure it; the written output has it.
            if (std::isnan (result.measured.truePeakDbtp))
                result.measured.truePeakDbtp = written.truePeakDbtp;
        }
        report.delivery = result;
        render->commit();
    }
    else
    {
        progress.setActivity (job, name + ": writing");
        FileRender plain (options, report, *vorn, *input, nullptr, 0.0);
        plain.run (progressFor (progress, job));
        plain.commit();
    }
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

/** An album is measured over all its files together, one pass over each file at a time: only the
    files' measurements stay in memory between passes, never their audio. */
std::optional<DeliveryResult> processAlbum (const Options& options, std::vector<FileReport>& reports, ProgressLine& progress)
{
    const int count = static_cast<int> (reports.size());
    std::vector<std::unique_ptr<LoudnessSummary>> inputSummaries (static_cast<std::size_t> (count));
    std::vector<std::unique_ptr<LoudnessSummary>> outputsAtZero (static_cast<std::size_t> (count));
    std::vector<std::unique_ptr<HostedVorn>> instances (static_cast<std::size_t> (options.jobs));

    // The settings as given, from an instance with the preset and settings applied (the same in
    // every layout), before any instance is set to a pass's settings.
    const auto target = targetOf (options);
    const auto start = settingsOf (*startPlugin (options, 2, 48000.0));

    // Each job keeps one instance and makes a new one only for another layout or rate.
    auto instanceFor = [&] (int job, const AudioFileReader& audio) -> HostedVorn&
    {
        auto& slot = instances[static_cast<std::size_t> (job)];
        if (slot == nullptr || slot->getNumChannels() != audio.getNumChannels() || slot->getSampleRate() != audio.getSampleRate())
            slot = startPlugin (options, audio.getNumChannels(), audio.getSampleRate());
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
                            progress.setActivity (job, report.input.getFileName() + ": measuring");
                            auto audio = openInput (report.input);
                            const auto index = static_cast<std::size_t> (item);
                            if (options.targetLufs)
                            {
                                auto summary = std::make_unique<LoudnessSummary> (audio->getNumChannels(), audio->getSampleRate());
                                outputsAtZero[index] =
                                    measureInputAndZero (instanceFor (job, *audio), *audio, Delivery::startingCeiling (target, start),
                                                         *summary, progressFor (progress, job));
                                outputsAtZero[index]->keepOnlyGatingBlocks();
                                inputSummaries[index] = std::move (summary);
                            }
                            else
                            {
                                inputSummaries[index] = measureInput (*audio, progressFor (progress, job));
                            }
                            inputSummaries[index]->keepOnlyGatingBlocks();
                            report.channels = audio->getNumChannels();
                            report.sampleRate = audio->getSampleRate();
                            report.frames = audio->getLength();
                        });
            progress.setActivity (job, {});
            progress.itemFinished (report.failureStatus != 0);
        },
        progress);

    std::vector<int> good;
    std::vector<const LoudnessSummary*> goodInputs;
    InputLevels albumInput;
    for (int i = 0; i < count; ++i)
        if (inputSummaries[static_cast<std::size_t> (i)] != nullptr)
        {
            good.push_back (i);
            goodInputs.push_back (inputSummaries[static_cast<std::size_t> (i)].get());
            const auto figures = inputSummaries[static_cast<std::size_t> (i)]->finish();
            albumInput.truePeakDbtp = std::max (albumInput.truePeakDbtp, figures.truePeakDbtp);
            albumInput.samplePeakDbfs = std::max (albumInput.samplePeakDbfs, figures.samplePeakDbfs);
        }
    if (good.empty() || stopRequested)
        return std::nullopt;
    albumInput.integratedLufs = LoudnessSummary::integratedOver (goodInputs);
    if (options.targetLufs)
    {
        std::vector<const LoudnessSummary*> atZero;
        for (const auto i : good)
            atZero.push_back (outputsAtZero[static_cast<std::size_t> (i)].get());
        albumInput.outputLufsAtZero = LoudnessSummary::integratedOver (atZero);
    }

    const int goodCount = static_cast<int> (good.size());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::unique_ptr<AudioFileReader>> kept (static_cast<std::size_t> (goodCount));
    std::vector<std::unique_ptr<FileRender>> renders (static_cast<std::size_t> (goodCount));
    auto dropRenders = [&]
    {
        for (auto& r : renders)
            r.reset();
        for (auto& k : kept)
            k.reset();
    };

    // One pass: every file rendered with the settings and measured; written as well when the
    // search expects the pass to be its last. The album's loudness pools every file's gating
    // blocks, so each file's output meter stays until the pass is measured.
    std::vector<std::unique_ptr<LoudnessSummary>> outputs (static_cast<std::size_t> (goodCount));
    auto albumPass = [&] (const DeliverySettings& settings, bool write, bool needsTruePeak, const juce::String& label)
    {
        dropRenders();
        std::vector<const LoudnessSummary*> parts (static_cast<std::size_t> (goodCount));
        DeliveryMeasurement measured { 0.0, -std::numeric_limits<double>::infinity() };
        std::vector<double> truePeaks (static_cast<std::size_t> (goodCount), -std::numeric_limits<double>::infinity());
        std::vector<std::optional<Failure>> failures (static_cast<std::size_t> (goodCount));
        std::atomic<bool> failed { false };
        progress.setTotal (goodCount);
        runJobs (
            goodCount, options.jobs,
            [&] (int item, int job)
            {
                const auto index = static_cast<std::size_t> (item);
                const auto fileIndex = static_cast<std::size_t> (good[index]);
                progress.setActivity (job, label + " (" + describeSettings (settings) + ")");
                try
                {
                    auto audio = openInput (reports[fileIndex].input);
                    auto& vorn = instanceFor (job, *audio);
                    applyDeliverySettings (vorn, settings);
                    if (write)
                    {
                        renders[index] = std::make_unique<FileRender> (options, reports[fileIndex], vorn, *audio,
                                                                       inputSummaries[fileIndex].get(), settings.trimDb);
                        truePeaks[index] = renders[index]->run (progressFor (progress, job)).truePeakDbtp;
                        parts[index] = &renders[index]->outputMeasurement();
                        kept[index] = std::move (audio);
                    }
                    else
                    {
                        outputs[index] = renderForMeasurement (vorn, *audio, settings.trimDb, needsTruePeak, progressFor (progress, job));
                        truePeaks[index] = outputs[index]->finish().truePeakDbtp;
                        outputs[index]->keepOnlyGatingBlocks();
                        parts[index] = outputs[index].get();
                    }
                }
                catch (const Failure& failure)
                {
                    failures[index] = failure;
                    failed = true;
                }
                catch (...)
                {
                    failed = true;
                }
                progress.setActivity (job, {});
                progress.itemFinished (false);
            },
            progress);
        for (const auto& failure : failures)
            if (failure)
                throw *failure;
        if (failed || stopRequested)
            throw Interrupted {};

        for (const auto peak : truePeaks)
            measured.truePeakDbtp = std::max (measured.truePeakDbtp, peak);
        if (! write && ! needsTruePeak)
            measured.truePeakDbtp = std::numeric_limits<double>::quiet_NaN();
        measured.integratedLufs = LoudnessSummary::integratedOver (parts);
        return measured;
    };

    int pass = 0;
    auto result = Delivery::search (
        targetOf (options), start, albumInput,
        [&] (const DeliverySettings& settings, const PassRequest& request)
        { return albumPass (settings, request.likelyFinal, request.needsTruePeak, "album pass " + juce::String (++pass)); });
    if (! result.met)
    {
        dropRenders();
        return result;
    }

    // The album's settings for every file, each written with them.
    if (! result.lastPassWasFinal)
    {
        const auto written = albumPass (result.settings, true, true, "writing");
        if (std::isnan (result.measured.truePeakDbtp))
            result.measured.truePeakDbtp = written.truePeakDbtp;
    }
    for (int item = 0; item < goodCount; ++item)
    {
        auto& report = reports[static_cast<std::size_t> (good[static_cast<std::size_t> (item)])];
        runGuarded (report,
                    [&]
                    {
                        report.delivery = result;
                        renders[static_cast<std::size_t> (item)]->commit();
                        report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
                    });
    }
    dropRenders();
    runOnMessageThread ([&] { instances.clear(); });
    return result;
}

// ---- Shares, resuming and the log of a batch ---------------------------------------------------------

/** Which of shards shares (1 to shards) an output belongs to: from its file name alone (64-bit
    FNV-1a of its UTF-8 bytes), so that every machine and every run agrees, whatever the order or
    the folder of the inputs and whichever other files a catalogue holds. */
int shareOf (const juce::File& output, int shards)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto* c = output.getFileName().toRawUTF8(); *c != 0; ++c)
    {
        hash ^= static_cast<unsigned char> (*c);
        hash *= 1099511628211ull;
    }
    return static_cast<int> (hash % static_cast<std::uint64_t> (shards)) + 1;
}

/** --log: one JSON line per file, appended by a single write as each file ends, so that runs on
    one machine can share the file and a killed run keeps the lines of the files it finished. */
class RunLog
{
public:
    explicit RunLog (const Options& optionsToUse) : options (optionsToUse)
    {
        if (options.log == juce::File())
            return;
        descriptor = ::open (options.log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (descriptor < 0)
            throw Failure { "the log " + describe (options.log) + " cannot be written." };
    }

    ~RunLog()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    void add (const FileReport& report)
    {
        if (descriptor < 0)
            return;
        auto entry = fileToJson (report, options);
        if (auto* object = entry.getDynamicObject())
        {
            object->setProperty ("status", report.skipped ? "skipped" : (report.written ? "written" : "failed"));
            if (options.shards > 1)
                object->setProperty ("shard", juce::String (options.shard) + "/" + juce::String (options.shards));
            if (report.written)
                object->setProperty ("seconds", std::round (report.seconds * 100.0) / 100.0);
        }
        const auto line = juce::JSON::toString (entry, true) + "\n";
        const std::lock_guard<std::mutex> guard (lock);
        const auto* bytes = line.toRawUTF8();
        const auto size = std::strlen (bytes);
        if (::write (descriptor, bytes, size) != static_cast<ssize_t> (size))
            std::cerr << "vorn-render: the log " << options.log.getFullPathName() << " could not be written to." << std::endl;
    }

private:
    const Options& options;
    int descriptor = -1;
    std::mutex lock;
};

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
        if (options.shards > 1 && shareOf (report.output, options.shards) != options.shard)
            continue;
        // Outputs are put in place only once complete, so one that exists is whole.
        report.skipped = options.resume && report.output.existsAsFile();
        reports.push_back (report);
    }

    RunLog log (options);
    for (const auto& report : reports)
        if (report.skipped)
            log.add (report);

    // The bundle must load before anything is read: a missing plug-in is the run's failure, not a file's.
    if (! bundleFor (options).exists())
        throw Failure { "the plug-in bundle " + describe (bundleFor (options)) + " does not exist (build it, or give --plugin)." };

    ProgressLine progress (! options.quiet, options.jobs);
    std::optional<DeliveryResult> album;
    if (options.album)
    {
        try
        {
            album = processAlbum (options, reports, progress);
            for (const auto& report : reports)
                log.add (report);
        }
        catch (const Interrupted&)
        {
            throw Failure { "the album was interrupted; nothing was written.", ExitStatus::interrupted };
        }
    }
    else
    {
        std::vector<FileReport*> toRender;
        for (auto& report : reports)
            if (! report.skipped)
                toRender.push_back (&report);
        progress.setTotal (static_cast<int> (toRender.size()));
        runJobs (
            static_cast<int> (toRender.size()), options.jobs,
            [&] (int item, int job)
            {
                auto& report = *toRender[static_cast<std::size_t> (item)];
                if (stopRequested)
                {
                    // Not started: a file that was never begun has nothing to log.
                    report.failure = "interrupted; " + describe (report.output) + " was not written.";
                    report.failureStatus = ExitStatus::interrupted;
                }
                else
                {
                    runGuarded (report, [&] { processFile (options, report, progress, job); });
                    log.add (report);
                }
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
        if (! report.written && ! report.skipped)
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
