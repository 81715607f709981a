/*
 * Turns the per-file render results into text for people and JSON for tools. printFileSummary and
 * printBatchTable write to stdout with printf, and both use truePeakOverCeilingDb to flag outputs
 * whose true peak lies above the ceiling, except when a true-peak maximum was requested.
 * fileToJson and batchToJson build juce::var trees from DynamicObjects through the helpers in the
 * anonymous namespace, which round measured levels to two decimals and settings to the plug-in's
 * steps. writeJson then puts such a tree on disk through a hidden temporary file that replaces the
 * target.
 */
#include "Report.h"

#include <cstdio>
#include <iostream>

namespace
{
// Measured levels in the JSON: two decimals; silence (-inf) as null.
// Each goes through its decimal text, so that the JSON holds the number nearest to what is written.
juce::var measured (double value) { return std::isfinite (value) ? juce::var (juce::String (value, 2).getDoubleValue()) : juce::var(); }

// A setting in the plug-in's own steps, so that it prints as written (-0.3, not -0.300000011920929).
juce::var stepped (double value, double step)
{
    // The decimals follow the step: 1 or more gives 0, 0.1 up to 1 gives 1, anything finer gives
    // 2. Snapping to a multiple of the step first, then parsing the printed text, turns a
    // float-born -0.30000001 with step 0.1 into round(-3.0000001) * 0.1, printed "-0.3" and read
    // back as the double nearest -0.3.
    const int decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : 2);
    return juce::var (juce::String (std::round (value / step) * step, decimals).getDoubleValue());
}

// Each of the five loudness figures becomes null when it is not finite, as with silence.
juce::var figuresToJson (const LoudnessFigures& f)
{
    // The returned var takes the reference-counted object, so the raw pointer needs no delete here
    // or in the other builders.
    auto* object = new juce::DynamicObject();
    object->setProperty ("samplePeakDbfs", measured (f.samplePeakDbfs));
    object->setProperty ("truePeakDbtp", measured (f.truePeakDbtp));
    object->setProperty ("integratedLufs", measured (f.integratedLufs));
    object->setProperty ("maxMomentaryLufs", measured (f.maxMomentaryLufs));
    object->setProperty ("maxShortTermLufs", measured (f.maxShortTermLufs));
    return juce::var (object);
}

// The settings as the user gave them on the command line.
juce::var givenToJson (const Options& options)
{
    auto* object = new juce::DynamicObject();
    // An unset option becomes null, and a set one carries its numeric value, not the text the user
    // typed.
    auto number = [] (const std::optional<Setting>& s) { return s ? juce::var (s->value) : juce::var(); };
    object->setProperty ("preset", options.preset.isEmpty() ? juce::var() : juce::var (options.preset));
    object->setProperty ("gainDb", number (options.gain));
    object->setProperty ("ceilingDbtp", number (options.ceiling));
    object->setProperty ("releaseMs", number (options.release));
    object->setProperty ("bypass", options.bypass);
    object->setProperty ("targetLufs", number (options.targetLufs));
    object->setProperty ("truePeakMaxDbtp", number (options.truePeakMax));
    object->setProperty ("album", options.album);
    object->setProperty ("blockFrames", options.blockSize);
    object->setProperty ("latencyCompensation", options.compensateLatency);
    return juce::var (object);
}

// The outcome of a target search, with settings snapped like the per-file ones, so that the two
// agree. A reason is added only when the target was not met.
juce::var searchToJson (const DeliveryResult& result)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("met", result.met);
    object->setProperty ("passes", result.passes);
    object->setProperty ("trimDb", stepped (result.settings.trimDb, Delivery::gainStepDb));
    object->setProperty ("gainDb", stepped (result.settings.gainDb, Delivery::gainStepDb));
    object->setProperty ("ceilingDbtp", stepped (result.settings.ceilingDbtp, Delivery::ceilingStepDb));
    object->setProperty ("integratedLufs", measured (result.measured.integratedLufs));
    object->setProperty ("truePeakDbtp", measured (result.measured.truePeakDbtp));
    if (! result.met)
        object->setProperty ("reason", result.unreachableReason);
    return juce::var (object);
}
} // namespace

// The host's trim for the summary, in front of the plug-in's settings; nothing when there was none.
static juce::String trimText (double trimDb)
{
    // A trim of exactly 0 dB adds nothing, so the line reads "gain ..." directly. A trim of -1.5
    // dB yields "trim -1.50 dB (host), " in front of the gain.
    return trimDb != 0.0 ? "trim " + juce::String (trimDb, 2) + " dB (host), " : juce::String();
}

double truePeakOverCeilingDb (const FileReport& report)
{
    // Bypassed renders and a non-finite true peak, as with a silent output, report no excess.
    if (report.bypassed || ! std::isfinite (report.out.truePeakDbtp))
        return 0.0;
    const double over = report.out.truePeakDbtp - report.ceilingDbtp;
    // Excesses under 0.05 dB would print as 0.0 at one decimal, so they count as none. For
    // example, -0.96 dBTP against a -1.0 ceiling gives 0.04, reported as 0, while 0.06 is kept and
    // shows as 0.1.
    return over >= 0.05 ? over : 0.0; // what shows at one decimal
}

void printFileSummary (const FileReport& r, const Options& options)
{
    auto row = [] (const char* label, double a, double b)
    { std::printf ("  %-24s %10s %10s\n", label, formatLevel (a).toRawUTF8(), formatLevel (b).toRawUTF8()); };

    // The duration is frames over the sample rate, so 441000 frames at 44100 Hz show as 10.00 s.
    std::printf ("vorn-render: %s (%d ch, %g Hz, %.2f s)\n", r.input.getFileName().toRawUTF8(), r.channels, r.sampleRate,
                 static_cast<double> (r.frames) / r.sampleRate);
    std::printf ("  preset %s, %sgain %s, ceiling %s, release %s, bypass %s\n",
                 options.preset.isEmpty() ? "none" : options.preset.quoted().toRawUTF8(), trimText (r.trimDb).toRawUTF8(),
                 r.gainText.toRawUTF8(), r.ceilingText.toRawUTF8(), r.releaseText.toRawUTF8(), r.bypassed ? "On" : "Off");
    if (r.bypassed)
        std::printf ("  bypassed: the plug-in adds no delay (its reported latency, %d samples, is not removed)\n", r.latencySamples);
    else
        std::printf ("  latency %d samples%s\n", r.latencySamples, r.delayCompensated ? ", compensated" : ", kept in the output");
    // The search line appears only for renders to a target. It shows the chosen trim, gain and
    // ceiling, the render count and r.seconds.
    if (r.delivery)
        std::printf ("  target met in %d renders and %.1f s: %sgain %s dB, ceiling %s dBTP chosen\n", r.delivery->passes, r.seconds,
                     trimText (r.delivery->settings.trimDb).toRawUTF8(), juce::String (r.delivery->settings.gainDb, 2).toRawUTF8(),
                     juce::String (r.delivery->settings.ceilingDbtp, 1).toRawUTF8());
    std::printf ("  wrote %s\n\n", r.output.getFullPathName().toRawUTF8());

    // The header uses the same widths as the row lambda: a 24-character label and two 10-character
    // columns.
    std::printf ("  %-24s %10s %10s\n", "", "input", "output");
    row ("sample peak (dBFS)", r.in.samplePeakDbfs, r.out.samplePeakDbfs);
    row ("true peak (dBTP)", r.in.truePeakDbtp, r.out.truePeakDbtp);
    row ("integrated (LUFS)", r.in.integratedLufs, r.out.integratedLufs);
    row ("max momentary (LUFS)", r.in.maxMomentaryLufs, r.out.maxMomentaryLufs);
    row ("max short-term (LUFS)", r.in.maxShortTermLufs, r.out.maxShortTermLufs);
    std::printf ("  %-24s %10s dB  (output against input)\n", "largest level reduction", formatLevel (r.largestReductionDb).toRawUTF8());
    std::printf ("  %-24s %10s dB  (output against input plus the input gain)\n", "largest limiting",
                 formatLevel (r.largestLimitingDb).toRawUTF8());

    // When a true-peak maximum was given, this line states the output's true peak next to that
    // limit. Otherwise a warning appears only for an excess that survives the 0.05 dB rule.
    if (options.truePeakMax)
        std::printf ("  true peak %s dBTP: within the limit of %s dBTP\n", formatLevel (r.out.truePeakDbtp).toRawUTF8(),
                     options.truePeakMax->text.toRawUTF8());
    else if (const double over = truePeakOverCeilingDb (r); over > 0.0)
        std::printf ("  true peak %s dBTP: %s dB above the ceiling (inter-sample peaks); use --true-peak-max to deliver a compliant file\n",
                     formatLevel (r.out.truePeakDbtp).toRawUTF8(), formatLevel (over).toRawUTF8());
}

void printBatchTable (const std::vector<FileReport>& reports, const std::optional<DeliveryResult>& album, const Options& options)
{
    // The album result, when present, comes before the table because it set the gain and ceiling
    // every row shares.
    if (album)
        std::printf ("album: %s in %d renders: %sgain %s dB, ceiling %s dBTP; album %s LUFS integrated, true peak %s dBTP\n",
                     album->met ? "target met" : "target not met", album->passes, trimText (album->settings.trimDb).toRawUTF8(),
                     juce::String (album->settings.gainDb, 2).toRawUTF8(), juce::String (album->settings.ceilingDbtp, 1).toRawUTF8(),
                     formatLevel (album->measured.integratedLufs).toRawUTF8(), formatLevel (album->measured.truePeakDbtp).toRawUTF8());

    // The trim column exists only when some written file has a nonzero trim. The header and every
    // row then carry it together, and otherwise both omit it.
    const bool trimmed = std::any_of (reports.begin(), reports.end(), [] (const FileReport& r) { return r.written && r.trimDb != 0.0; });
    std::printf ("  %-32s %s%8s %8s %9s %9s %8s %8s %7s\n", "file", trimmed ? " trim dB" : "", "gain dB", "ceiling", "in LUFS", "out LUFS",
                 "out dBTP", "limiting", "renders");
    // A skipped report is not written, yet it counts as skipped rather than failed. Rows are
    // printed only for written files.
    int failed = 0, skipped = 0;
    for (const auto& r : reports)
    {
        // Names are cut to 32 characters to keep the columns aligned.
        const auto name = r.input.getFileName().substring (0, 32);
        skipped += r.skipped ? 1 : 0;
        if (! r.written)
        {
            failed += r.skipped ? 0 : 1;
            continue;
        }
        const auto over = truePeakOverCeilingDb (r) > 0.0 && ! options.truePeakMax ? " *" : "";
        // The renders column shows the search's pass count, or 1 for a plain render.
        std::printf ("  %-32s %s%8s %8s %9s %9s %8s %8s %7d%s\n", name.toRawUTF8(),
                     trimmed ? juce::String (r.trimDb, 2).paddedLeft (' ', 8).toRawUTF8() : "", juce::String (r.gainDb, 2).toRawUTF8(),
                     juce::String (r.ceilingDbtp, 1).toRawUTF8(), formatLevel (r.in.integratedLufs).toRawUTF8(),
                     formatLevel (r.out.integratedLufs).toRawUTF8(), formatLevel (r.out.truePeakDbtp).toRawUTF8(),
                     formatLevel (r.largestLimitingDb).toRawUTF8(), r.delivery ? r.delivery->passes : 1, over);
    }
    // A single footnote explains the asterisks, under the same condition that put them on rows.
    if (std::any_of (reports.begin(), reports.end(), [&] (const FileReport& r) { return r.written && truePeakOverCeilingDb (r) > 0.0; }) &&
        ! options.truePeakMax)
        std::printf ("  * true peak above the ceiling (inter-sample peaks); use --true-peak-max to deliver compliant files\n");
    if (options.shards > 1)
        std::printf ("  shard %d of %d: %d of the %d inputs\n", options.shard, options.shards, static_cast<int> (reports.size()),
                     options.inputs.size());
    // Written files are the total minus failures minus skips. For example, 10 reports with 2
    // failed and 3 skipped print "5 of 10 files written ..., 3 already there (skipped)".
    if (skipped > 0)
        std::printf ("  %d of %d files written to %s, %d already there (skipped)\n", static_cast<int> (reports.size()) - failed - skipped,
                     static_cast<int> (reports.size()), options.outDir.getFullPathName().toRawUTF8(), skipped);
    else
        std::printf ("  %d of %d files written to %s\n", static_cast<int> (reports.size()) - failed, static_cast<int> (reports.size()),
                     options.outDir.getFullPathName().toRawUTF8());
    // Skipped files are listed before failures, each failure with its one-sentence reason.
    for (const auto& r : reports)
        if (r.skipped)
            std::printf ("  skipped: %s: %s is already complete\n", r.input.getFileName().toRawUTF8(), r.output.getFileName().toRawUTF8());
    for (const auto& r : reports)
        if (! r.written && ! r.skipped)
            std::printf ("  failed: %s: %s\n", r.input.getFileName().toRawUTF8(), r.failure.toRawUTF8());
}

// There are three shapes. A skipped file gives its input, output and a skipped flag. A failed one
// gives its input and error, plus the search if there was one. A written file gives everything
// below.
juce::var fileToJson (const FileReport& r, const Options& options)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("inputFile", r.input.getFullPathName());
    if (r.skipped)
    {
        root->setProperty ("outputFile", r.output.getFullPathName());
        root->setProperty ("skipped", true);
        return juce::var (root);
    }
    if (! r.written)
    {
        root->setProperty ("error", r.failure);
        if (r.delivery)
            root->setProperty ("search", searchToJson (*r.delivery));
        return juce::var (root);
    }
    root->setProperty ("outputFile", r.output.getFullPathName());
    root->setProperty ("given", givenToJson (options));
    root->setProperty ("preset", options.preset.isEmpty() ? juce::var() : juce::var (options.preset));
    // Settings are snapped to the plug-in's steps, and release to whole milliseconds.
    root->setProperty ("trimDb", stepped (r.trimDb, Delivery::gainStepDb));
    root->setProperty ("inputGainDb", stepped (r.gainDb, Delivery::gainStepDb));
    root->setProperty ("ceilingDbtp", stepped (r.ceilingDbtp, Delivery::ceilingStepDb));
    root->setProperty ("releaseMs", stepped (r.releaseMs, 1.0));
    root->setProperty ("bypass", r.bypassed);
    if (r.delivery)
        root->setProperty ("search", searchToJson (*r.delivery));
    root->setProperty ("input", figuresToJson (r.in));
    root->setProperty ("output", figuresToJson (r.out));
    // This is 0 when there is no excess, so the key is a number rather than null.
    root->setProperty ("truePeakAboveCeilingDb", measured (truePeakOverCeilingDb (r)));
    root->setProperty ("largestReductionDb", measured (r.largestReductionDb));
    root->setProperty ("largestLimitingDb", measured (r.largestLimitingDb));
    root->setProperty ("latencySamples", r.latencySamples);
    // With compensation the output carries no delay, so 0 is reported whatever the plug-in added.
    root->setProperty ("outputDelaySamples", r.delayCompensated ? 0 : r.outputDelaySamples);
    root->setProperty ("latencyCompensated", r.delayCompensated);
    root->setProperty ("sampleRate", r.sampleRate);
    root->setProperty ("channels", r.channels);
    root->setProperty ("frames", r.frames);
    return juce::var (root);
}

// The batch holds the given settings once at the top and the album search if any, then one entry
// per report in report order.
juce::var batchToJson (const std::vector<FileReport>& reports, const std::optional<DeliveryResult>& album, const Options& options)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("outputFolder", options.outDir.getFullPathName());
    root->setProperty ("given", givenToJson (options));
    if (album)
        root->setProperty ("album", searchToJson (*album));
    juce::Array<juce::var> files;
    for (const auto& r : reports)
        files.add (fileToJson (r, options));
    root->setProperty ("files", files);
    return juce::var (root);
}

void writeJson (const juce::File& file, const juce::var& json)
{
    // The hidden temporary file is written in full first and only then moved over the target, so
    // the target is replaced only after the whole text, with a trailing newline, is in place. A
    // failure in either step throws Failure.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    if (! temporary.getFile().replaceWithText (juce::JSON::toString (json) + "\n") || ! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "the JSON file " + file.getFullPathName().quoted() + " cannot be written." };
}
