// End-to-end tests of vorn-render: the tool runs as a process, hosting the built bundle, on
// files made here; its exit status, messages and files are checked from outside.

#include "TestBuffers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sys/wait.h>

namespace
{
struct Result
{
    int status = -1;
    std::string output; // standard output and error together
};

std::string quote (const juce::String& s) { return "'" + s.replace ("'", "'\\''").toStdString() + "'"; }

Result runShell (const std::string& command)
{
    Result result;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        while (const auto n = std::fread (chunk, 1, sizeof (chunk), pipe))
            result.output.append (chunk, n);
        const int status = pclose (pipe);
        result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    return result;
}

Result run (const std::string& arguments) { return runShell (quote (VORN_RENDER) + " " + arguments + " 2>&1"); }

struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
};

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits = 32)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned> (samples.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
        return audio;
    audio.rate = reader->sampleRate;
    audio.bits = static_cast<int> (reader->bitsPerSample);
    audio.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    return audio;
}

// Drums-like material: bursts far above full scale once gained.
juce::AudioBuffer<float> loudMaterial (int channels, int length, double rate)
{
    auto buffer = noise (channels, length, 0.15f, 77);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.addSample (ch, i, static_cast<float> (0.6 * std::sin (6.283185307179586 * 997.0 * i / rate + ch)));
    return buffer;
}

/** A scratch folder per test, removed afterwards. */
struct Scratch
{
    Scratch() : folder (juce::File::createTempFile ("vorn-render-test")) { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    int countFiles() const
    {
        return folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*") +
               folder.getNumberOfChildFiles (juce::File::findFiles, ".*");
    }
    juce::File folder;
};
} // namespace

TEST (RenderTool, LoudMasterHoldsTheCeilingAndKeepsLengthAndRate)
{
    Scratch scratch;
    const double rate = 44100.0;
    writeWav (scratch / "in.wav", loudMaterial (2, 3 * 44100, rate), rate);

    const auto result = run (quote ((scratch / "in.wav").getFullPathName()) + " " + quote ((scratch / "out.wav").getFullPathName()) +
                             " --preset 'Loud Master' --json " + quote ((scratch / "summary.json").getFullPathName()) + " --plot " +
                             quote ((scratch / "plot.png").getFullPathName()));
    ASSERT_EQ (result.status, 0) << result.output;
    EXPECT_NE (result.output.find ("true peak (dBTP)"), std::string::npos) << result.output;

    const auto out = readAudio (scratch / "out.wav");
    EXPECT_EQ (out.rate, rate);
    EXPECT_EQ (out.bits, 32);
    ASSERT_EQ (out.samples.getNumChannels(), 2);
    EXPECT_EQ (out.samples.getNumSamples(), 3 * 44100);
    EXPECT_LE (out.samples.getMagnitude (0, out.samples.getNumSamples()), std::pow (10.0f, -0.3f / 20.0f));

    const auto summary = juce::JSON::parse (scratch / "summary.json");
    const double truePeakIn = summary["input"]["truePeakDbtp"];
    const double truePeakOut = summary["output"]["truePeakDbtp"];
    const double samplePeakOut = summary["output"]["samplePeakDbfs"];
    EXPECT_LT (truePeakIn, 0.0) << "the material passes full scale only after the preset's +8 dB";
    EXPECT_LE (samplePeakOut, -0.3) << "every output sample is clamped to the ceiling";
    // The ceiling is held on the limiter's estimate of the true peak; the final clamp acts on
    // samples, so broadband material keeps some inter-sample overshoot above the ceiling, far
    // below the +8 dB that the input gain would give.
    EXPECT_LT (truePeakOut, -0.3 + 2.0);
    EXPECT_LT (truePeakOut, truePeakIn + 8.0 - 5.0);
    EXPECT_GT (static_cast<double> (summary["largestLimitingDb"]), 5.0);
    EXPECT_TRUE ((scratch / "plot.png").existsAsFile());
    EXPECT_EQ (scratch.countFiles(), 4) << "in, out, summary and plot: no temporary file left";
}

// With the lookahead compensated, a signal the limiter leaves alone comes out sample for sample
// as it went in; without compensation it comes out L samples late, at the same length.
TEST (RenderTool, CompensatesTheLookaheadSoThatOutputLinesUpWithInput)
{
    Scratch scratch;
    const auto input = noise (2, 20000, 0.3f, 5);
    writeWav (scratch / "in.wav", input, 48000.0);

    for (const bool compensated : { true, false })
    {
        SCOPED_TRACE (compensated);
        const auto result = run (quote ((scratch / "in.wav").getFullPathName()) + " " + quote ((scratch / "out.wav").getFullPathName()) +
                                 " --block 100" + (compensated ? "" : " --no-latency-compensation"));
        ASSERT_EQ (result.status, 0) << result.output;
        const auto out = readAudio (scratch / "out.wav");
        ASSERT_EQ (out.samples.getNumSamples(), input.getNumSamples());
        const int delay = compensated ? 0 : 96;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.samples.getSample (ch, i), i < delay ? 0.0f : input.getSample (ch, i - delay)) << ch << " " << i;
    }
}

TEST (RenderTool, WritesTwentyFourAndSixteenBitOnRequestAndReadsMono)
{
    Scratch scratch;
    writeWav (scratch / "mono.wav", noise (1, 9600, 0.25f, 9), 96000.0, 24);
    for (const int bits : { 24, 16 })
    {
        SCOPED_TRACE (bits);
        const auto result = run (quote ((scratch / "mono.wav").getFullPathName()) + " " + quote ((scratch / "out.wav").getFullPathName()) +
                                 " --bits " + std::to_string (bits) + " --quiet");
        ASSERT_EQ (result.status, 0) << result.output;
        const auto out = readAudio (scratch / "out.wav");
        EXPECT_EQ (out.bits, bits);
        EXPECT_EQ (out.samples.getNumChannels(), 1);
        EXPECT_EQ (out.rate, 96000.0);
        EXPECT_EQ (out.samples.getNumSamples(), 9600);
    }
}

TEST (RenderTool, ListsThePresetsTheHostSees)
{
    const auto result = run ("--list-presets");
    ASSERT_EQ (result.status, 0) << result.output;
    EXPECT_EQ (result.output, "Transparent\nStreaming -1\nLoud Master\nGentle Catch\nBrickwall\n");
}

// Each bad input gets one plain sentence, exit status 2, no output and an untouched input.
TEST (RenderTool, BadInputIsRefusedWithAClearMessageAndNothingLost)
{
    Scratch scratch;
    writeWav (scratch / "good.wav", noise (2, 4800, 0.3f, 1), 48000.0);
    (scratch / "text.wav").replaceWithText ("this is not audio\n");

    juce::MemoryBlock whole;
    (scratch / "good.wav").loadFileAsData (whole);
    (scratch / "truncated.wav").replaceWithData (whole.getData(), whole.getSize() / 2);
    writeWav (scratch / "three.wav", noise (3, 4800, 0.3f, 2), 48000.0);
    writeWav (scratch / "slow.wav", noise (1, 400, 0.3f, 3), 4000.0);

    const auto good = quote ((scratch / "good.wav").getFullPathName());
    const auto out = quote ((scratch / "out.wav").getFullPathName());
    const struct
    {
        const char* name;
        std::string arguments;
        const char* message;
    } cases[] = {
        { "missing input", quote ((scratch / "absent.wav").getFullPathName()) + " " + out, "does not exist" },
        { "not audio", quote ((scratch / "text.wav").getFullPathName()) + " " + out, "is not an audio file" },
        { "truncated", quote ((scratch / "truncated.wav").getFullPathName()) + " " + out, "truncated" },
        { "three channels", quote ((scratch / "three.wav").getFullPathName()) + " " + out, "has 3 channels" },
        { "rate too low", quote ((scratch / "slow.wav").getFullPathName()) + " " + out, "sample rate of 4000 Hz" },
        { "unknown preset", good + " " + out + " --preset Loudest", "unknown preset \"Loudest\"; the presets are \"Transparent\"" },
        { "gain above range", good + " " + out + " --gain 30", "--gain 30 is outside the range of Gain, 0.0 to 24.0 dB" },
        { "ceiling above range", good + " " + out + " --ceiling 1", "--ceiling 1 is outside the range of Ceiling, -12.0 to 0.0 dBTP" },
        { "release below range", good + " " + out + " --release 0.5", "--release 0.5 is outside the range of Release, 1 to 1000 ms" },
        { "not a number", good + " " + out + " --gain loud", "--gain needs a number" },
        { "unwritable output", good + " " + quote ((scratch / "no-such-folder/out.wav").getFullPathName()), "cannot be written" },
        { "output is input", good + " " + good, "must not be the input" },
        { "unknown option", good + " " + out + " --louder", "unknown option --louder" },
        { "plug-in missing", good + " " + out + " --plugin " + quote ((scratch / "none.vst3").getFullPathName()), "does not exist" },
    };

    const auto before = (scratch / "good.wav").getLastModificationTime();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = run (c.arguments);
        EXPECT_EQ (result.status, 2) << result.output;
        EXPECT_NE (result.output.find (c.message), std::string::npos) << result.output;
        EXPECT_EQ (std::count (result.output.begin(), result.output.end(), '\n'), 1) << "one sentence: " << result.output;
        EXPECT_FALSE ((scratch / "out.wav").exists());
        EXPECT_EQ (scratch.countFiles(), 5) << "no temporary file left behind";
    }

    juce::MemoryBlock after;
    (scratch / "good.wav").loadFileAsData (after);
    EXPECT_EQ (after, whole) << "the input is never modified";
    EXPECT_EQ ((scratch / "good.wav").getLastModificationTime(), before);
}

// An interrupted run removes its temporary file and never leaves anything under the target name.
TEST (RenderTool, InterruptedRunLeavesNoHalfWrittenFile)
{
    Scratch scratch;
    writeWav (scratch / "long.wav", noise (1, 120 * 48000, 0.3f, 4), 48000.0);
    const auto result =
        runShell ("(" + quote (VORN_RENDER) + " --block 8 --quiet " + quote ((scratch / "long.wav").getFullPathName()) + " " +
                  quote ((scratch / "out.wav").getFullPathName()) +
                  " & pid=$!;"
                  // Interrupt once the run is under way: its temporary output file exists.
                  + " for i in $(seq 300); do ls -A " + quote (scratch.folder.getFullPathName()) +
                  " | grep -q '^\\.' && break; sleep 0.1; done; sleep 0.2;" + " kill -TERM $pid; wait $pid; echo status=$?) 2>&1");
    EXPECT_NE (result.output.find ("status=130"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("interrupted"), std::string::npos) << result.output;
    EXPECT_FALSE ((scratch / "out.wav").exists());
    EXPECT_EQ (scratch.countFiles(), 1);
}
