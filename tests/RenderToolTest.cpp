// End-to-end tests of vorn-render: the tool runs as a process, hosting the built bundle, on
// files made here; its exit status, messages and files are checked from outside.

#include "TestBuffers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sys/wait.h>

namespace
{
// Holds the outcome of one shell command. The status is the command's exit code, or -1 when popen
// could not start it or the process ended without calling exit, for example when a signal killed
// it.
struct Result
{
    int status = -1;
    std::string output; // standard output and error together
};

// Wraps the text in single quotes for a POSIX shell. Each embedded quote becomes '\'' (close the
// quote, add an escaped quote, reopen), so it's turns into 'it'\''s' and reaches the command as
// one word, with spaces and quotes intact.
std::string quote (const juce::String& s) { return "'" + s.replace ("'", "'\\''").toStdString() + "'"; }

// Runs the command through the shell with popen and reads its standard output to end of file in
// 4096-byte chunks. pclose then waits for the child. Because the pipe is drained before pclose, a
// talkative child never blocks on a full pipe.
Result runShell (const std::string& command)
{
    Result result;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        // fread returns 0 at end of file or on error, and that ends the loop. Only the n bytes
        // actually read are appended.
        while (const auto n = std::fread (chunk, 1, sizeof (chunk), pipe))
            result.output.append (chunk, n);
        // pclose returns the raw wait status. WIFEXITED tells a normal exit from a death by
        // signal, and only a normal exit yields a code through WEXITSTATUS.
        const int status = pclose (pipe);
        result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    return result;
}

// Every run, ordinary or refused, is free of the framework's assertion and leak reports.
Result run (const std::string& arguments)
{
    // popen captures only standard output, so 2>&1 folds the tool's error messages into the same
    // text. VORN_RENDER is quoted so that a build path with spaces still reaches the shell as one
    // word.
    auto result = runShell (quote (VORN_RENDER) + " " + arguments + " 2>&1");
    // These are EXPECT checks, not ASSERT checks, so the caller still receives the result and goes
    // on to check the status and messages.
    EXPECT_EQ (result.output.find ("JUCE Assertion"), std::string::npos) << result.output;
    EXPECT_EQ (result.output.find ("Leaked objects"), std::string::npos) << result.output;
    return result;
}

// Gives a file's full path, quoted for the shell, so it can be pasted straight into a command
// line.
std::string path (const juce::File& file) { return quote (file.getFullPathName()); }

// The decoded contents of an audio file with its sample rate and bit depth. When readAudio cannot
// open the file, rate and bits stay 0 and the buffer stays empty, so later size checks fail
// instead of crashing.
struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
};

// Writes the buffer as a WAV file at the given rate and bit depth. The old file is deleted first
// because a JUCE FileOutputStream opened on an existing file writes after its old bytes.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits = 32)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned> (samples.getNumChannels()), bits, {}, 0));
    // If the writer cannot be made, the ASSERT returns from this void function while the stream is
    // still owned by its unique_ptr, so the stream is freed.
    ASSERT_NE (writer, nullptr);
    // Once createWriterFor succeeds, the writer owns the stream. Releasing it here keeps the
    // stream from being deleted twice.
    stream.release();
    // The writer is destroyed at the end of the function, and that completes the file. It is whole
    // only after writeWav returns.
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

// Opens any format that registerBasicFormats knows and decodes the whole file into memory.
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
    // lengthInSamples is a 64-bit count narrowed to int. That is ample for the few seconds of
    // audio these tests use.
    audio.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // Both the left and right flags are true, so a stereo reader fills both channels of the
    // buffer.
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    return audio;
}

// Drums-like material: bursts far above full scale once gained.
juce::AudioBuffer<float> loudMaterial (int channels, int length, double rate)
{
    // Adds a 997 Hz sine of amplitude 0.6 to the noise. The phase is shifted by ch radians per
    // channel so that the channels differ. With the noise on top, peaks stay below full scale
    // until the input is gained.
    auto buffer = noise (channels, length, 0.15f, 77);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.addSample (ch, i, static_cast<float> (0.6 * std::sin (6.283185307179586 * 997.0 * i / rate + ch)));
    return buffer;
}

// A pure tone with the same phase on every channel. The constant is 2π, so frequency is in hertz
// at the given rate.
juce::AudioBuffer<float> sine (int channels, int length, double rate, double frequency, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, amplitude * static_cast<float> (std::sin (6.283185307179586 * frequency * i / rate)));
    return buffer;
}

// The largest absolute sample in the range, in dBFS. An all-silent range gives log10(0), which is
// minus infinity.
float peakDb (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return 20.0f * std::log10 (buffer.getMagnitude (start, length));
}

/** Integrated loudness and true peak measured here with libebur128, independently of the
    renderer; several signals are integrated together, as one album. */
struct Measured
{
    // The true peak starts at -1000 dB, so the first real channel peak replaces it through
    // std::max. A silent file leaves it at -1000, because max(-1000, -inf) is -1000.
    double integratedLufs = 0.0, truePeakDbtp = -1000.0;
};

// Makes one libebur128 state per part, each with that part's own channel count and rate. It feeds
// the part in and takes the highest true peak over every channel of every part. The states are
// then gated together for one integrated loudness, and each state is freed at the end.
Measured measure (const std::vector<const Audio*>& parts)
{
    std::vector<ebur128_state*> states;
    Measured result;
    for (const auto* audio : parts)
    {
        const int channels = audio->samples.getNumChannels(), frames = audio->samples.getNumSamples();
        auto* state = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (audio->rate),
                                    EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        // libebur128 takes interleaved frames, so sample ch of frame i goes to index i * channels
        // + ch. For stereo, frame 3 fills indices 6 and 7.
        std::vector<float> interleaved (static_cast<std::size_t> (channels * frames));
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved[static_cast<std::size_t> (i * channels + ch)] = audio->samples.getSample (ch, i);
        ebur128_add_frames_float (state, interleaved.data(), static_cast<std::size_t> (frames));
        for (int ch = 0; ch < channels; ++ch)
        {
            double peak = 0.0;
            // The library returns the true peak as a linear factor, which the next line turns into
            // dBTP.
            ebur128_true_peak (state, static_cast<unsigned> (ch), &peak);
            result.truePeakDbtp = std::max (result.truePeakDbtp, 20.0 * std::log10 (peak));
        }
        states.push_back (state);
    }
    // Gating the blocks of all states together gives the loudness of the parts played as one
    // album. That is not the average of each part's own value, and it is what the album tests
    // compare against.
    ebur128_loudness_global_multiple (states.data(), states.size(), &result.integratedLufs);
    for (auto* state : states)
        ebur128_destroy (&state);
    return result;
}

/** A scratch folder per test, removed afterwards. */
struct Scratch
{
    // createTempFile gives a fresh, unused name in the temporary folder, and that name is made
    // into a directory here. Every file a test writes goes inside it.
    Scratch() : folder (juce::File::createTempFile ("vorn-render-test")) { folder.createDirectory(); }
    // The destructor runs even when an ASSERT leaves the test early, so whatever the tool wrote is
    // removed in every case.
    ~Scratch() { folder.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    // Counts every file in the folder, hidden ones included. The first term counts visible files.
    // The second counts names that begin with a dot, which is where a temporary output shows up in
    // the interruption test.
    int countFiles() const
    {
        return folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*") +
               folder.getNumberOfChildFiles (juce::File::findFiles, ".*");
    }
    juce::File folder;
};
} // namespace

// Three seconds of stereo loud material at 44.1 kHz are rendered with the Loud Master preset,
// together with a JSON summary and a plot. The test checks length, rate, format and the ceiling,
// the summary's content and that no stray file remains.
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
    // 32 bits is the depth writeWav gave the input. The rendered output is expected to keep it
    // when --bits is not given.
    EXPECT_EQ (out.bits, 32);
    ASSERT_EQ (out.samples.getNumChannels(), 2);
    EXPECT_EQ (out.samples.getNumSamples(), 3 * 44100);
    // Every output sample must be at or below -0.3 dBFS, which is 10^(-0.3/20), about 0.966 as a
    // linear sample value.
    EXPECT_LE (out.samples.getMagnitude (0, out.samples.getNumSamples()), std::pow (10.0f, -0.3f / 20.0f));

    const auto summary = juce::JSON::parse (scratch / "summary.json");
    // The summary's numbers are read through juce::var's double conversion. A missing key converts
    // to 0 and would fail the checks below.
    const double truePeakIn = summary["input"]["truePeakDbtp"];
    const double truePeakOut = summary["output"]["truePeakDbtp"];
    const double samplePeakOut = summary["output"]["samplePeakDbfs"];
    EXPECT_LT (truePeakIn, 0.0) << "the material passes full scale only after the preset's +8 dB";
    EXPECT_LE (samplePeakOut, -0.3) << "every output sample is clamped to the ceiling";
    // The ceiling is held on the limiter's estimate of the true peak; the final clamp acts on
    // samples, so broadband material keeps some inter-sample overshoot above the ceiling, far
    // below the +8 dB that the input gain would give.
    EXPECT_LT (truePeakOut, -0.3 + 2.0);
    // The output's true peak must sit at least 5 dB below where the preset's +8 dB would have put
    // the input's peak. For example, an input true peak of -3 dBTP requires an output true peak
    // below 0 dBTP.
    EXPECT_LT (truePeakOut, truePeakIn + 8.0 - 5.0);
    EXPECT_GT (static_cast<double> (summary["largestLimitingDb"]), 5.0);
    // Because the final clamp acts on samples, the tool is expected to warn that the true peak
    // stays above the ceiling and to point to --true-peak-max.
    EXPECT_NE (result.output.find ("above the ceiling (inter-sample peaks); use --true-peak-max"), std::string::npos) << result.output;

    // The JSON names the files and the settings, as written.
    EXPECT_EQ (summary["inputFile"].toString(), (scratch / "in.wav").getFullPathName());
    EXPECT_EQ (summary["outputFile"].toString(), (scratch / "out.wav").getFullPathName());
    EXPECT_EQ (summary["preset"].toString(), "Loud Master");
    EXPECT_EQ (static_cast<double> (summary["releaseMs"]), 60.0);
    EXPECT_FALSE (static_cast<bool> (summary["bypass"]));
    // The raw JSON text is checked so that the number is written as -0.3, and not only parsed to
    // something near it, followed by a comma.
    EXPECT_TRUE ((scratch / "summary.json").loadFileAsString().contains ("\"ceilingDbtp\": -0.3,"));
    EXPECT_TRUE ((scratch / "plot.png").existsAsFile());
    // Four files remain: the input, the output, the summary and the plot. Any hidden leftover
    // would raise the count, because countFiles includes names that begin with a dot.
    EXPECT_EQ (scratch.countFiles(), 4) << "in, out, summary and plot: no temporary file left";
}

// With the lookahead compensated, a signal the limiter leaves alone comes out sample for sample
// as it went in; without compensation it comes out L samples late, at the same length. The
// bypassed plug-in adds no delay, so nothing is removed then. No case reports limiting.
TEST (RenderTool, CompensatesTheLookaheadSoThatOutputLinesUpWithInput)
{
    Scratch scratch;
    // 20000 frames of stereo noise at 48 kHz, quiet enough that the limiter does no gain reduction
    // at the default settings.
    const auto input = noise (2, 20000, 0.3f, 5);
    writeWav (scratch / "in.wav", input, 48000.0);

    const struct
    {
        const char* options;
        int delay;
    } cases[] = { { "", 0 }, { " --no-latency-compensation", 96 }, { " --bypass", 0 }, { " --bypass --no-latency-compensation", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        // Each case overwrites the same out.wav and summary.json. The block size of 100 is passed
        // in every case.
        const auto result = run (path (scratch / "in.wav") + " " + path (scratch / "out.wav") + " --block 100 --json " +
                                 path (scratch / "summary.json") + c.options);
        ASSERT_EQ (result.status, 0) << result.output;
        // Exactly 0 dB of limiting is required, because any gain reduction would also break the
        // sample-exact comparison below.
        EXPECT_EQ (static_cast<double> (juce::JSON::parse (scratch / "summary.json")["largestLimitingDb"]), 0.0);
        const auto out = readAudio (scratch / "out.wav");
        // The length must match in every case, so with a delay the last 96 input samples fall off
        // the end rather than lengthening the file.
        ASSERT_EQ (out.samples.getNumSamples(), input.getNumSamples());
        const int delay = c.delay;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.samples.getSample (ch, i), i < delay ? 0.0f : input.getSample (ch, i - delay)) << ch << " " << i;
    }
}

TEST (RenderTool, WritesTwentyFourAndSixteenBitOnRequestAndReadsMono)
{
    Scratch scratch;
    // The input is 0.1 s of 24-bit mono noise at 96 kHz. The output must keep the channel count,
    // rate and length and take the requested depth.
    writeWav (scratch / "mono.wav", noise (1, 9600, 0.25f, 9), 96000.0, 24);
    // Both passes write to the same out.wav, which the tool overwrites.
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
    // The whole combined output is compared, so the names, their order and the single newline
    // after each are fixed, and any extra line of any kind fails.
    EXPECT_EQ (result.output, "Transparent\nStreaming -1\nLoud Master\nGentle Catch\nBrickwall\n");
}

// Each bad input gets one plain sentence, exit status 2, no output and an untouched input.
TEST (RenderTool, BadInputIsRefusedWithAClearMessageAndNothingLost)
{
    Scratch scratch;
    // A valid 0.1 s stereo WAV. It is used both as the good input and as the source of the
    // truncated copy.
    writeWav (scratch / "good.wav", noise (2, 4800, 0.3f, 1), 48000.0);
    (scratch / "text.wav").replaceWithText ("this is not audio\n");

    juce::MemoryBlock whole;
    (scratch / "good.wav").loadFileAsData (whole);
    (scratch / "truncated.wav").replaceWithData (whole.getData(), whole.getSize() / 2);
    // The three-channel and 4000 Hz files are valid WAVs that the tool must still refuse.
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
        { "JSON into a missing folder", good + " " + out + " --json " + path (scratch / "no-such-folder/s.json"), "the JSON file" },
        { "plot into a missing folder", good + " " + out + " --plot " + path (scratch / "no-such-folder/p.png"), "the plot" },
        { "output format not written", good + " " + path (scratch / "out.mp3"), "it writes WAV (.wav), FLAC (.flac) or AIFF" },
        { "float FLAC", good + " " + path (scratch / "out.flac") + " --bits 32", "16 or 24-bit samples" },
        { "album without a target", good + " --out-dir " + path (scratch.folder) + " --album", "--album needs --target-lufs" },
        { "shard outside its count", good + " --out-dir " + path (scratch.folder) + " --shard 3/2", "--shard needs K/N with 1 <= K <= N" },
        { "resume without a batch", good + " " + out + " --resume", "--resume works on a batch" },
        { "album across shards", good + " --out-dir " + path (scratch.folder) + " --album --target-lufs -16 --shard 1/2",
          "an album's loudness is measured over all its files in one run" },
    };

    // The input's modification time is recorded here, so any write to it during the refused runs
    // can be detected.
    const auto before = (scratch / "good.wav").getLastModificationTime();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = run (c.arguments);
        EXPECT_EQ (result.status, 2) << result.output;
        EXPECT_NE (result.output.find (c.message), std::string::npos) << result.output;
        // The combined output must contain exactly one newline, meaning one line in all across
        // standard output and error. No extra warning or trace is allowed.
        EXPECT_EQ (std::count (result.output.begin(), result.output.end(), '\n'), 1) << "one sentence: " << result.output;
        EXPECT_FALSE ((scratch / "out.wav").exists());
        // The five files are good, text, truncated, three and slow. The batch cases use the
        // scratch folder itself as their output folder, so this count also shows that they wrote
        // nothing there.
        EXPECT_EQ (scratch.countFiles(), 5) << "no output and no temporary file left behind";
    }

    juce::MemoryBlock after;
    (scratch / "good.wav").loadFileAsData (after);
    // juce::MemoryBlock compares byte for byte, so any change to the input, even at the same size,
    // fails here.
    EXPECT_EQ (after, whole) << "the input is never modified";
    EXPECT_EQ ((scratch / "good.wav").getLastModificationTime(), before);
}

// An interrupted run removes its temporary file and never leaves anything under the target name.
TEST (RenderTool, InterruptedRunLeavesNoHalfWrittenFile)
{
    Scratch scratch;
    // Two minutes of mono audio, rendered in blocks of 8 frames, makes the run last long enough to
    // interrupt mid-way.
    writeWav (scratch / "long.wav", noise (1, 120 * 48000, 0.3f, 4), 48000.0);
    // The subshell starts the tool in the background and polls every 0.1 s, up to 300 times, for a
    // dot-name in the folder. It then waits 0.2 s, sends SIGTERM and waits for the tool. ls -A
    // lists dot files but leaves out . and ..
    const auto result =
        runShell ("(" + quote (VORN_RENDER) + " --block 8 --quiet " + quote ((scratch / "long.wav").getFullPathName()) + " " +
                  quote ((scratch / "out.wav").getFullPathName()) +
                  " & pid=$!;"
                  // Interrupt once the run is under way: its temporary output file exists.
                  + " for i in $(seq 300); do ls -A " + quote (scratch.folder.getFullPathName()) +
                  " | grep -q '^\\.' && break; sleep 0.1; done; sleep 0.2;" + " kill -TERM $pid; wait $pid; echo status=$?) 2>&1");
    // A process killed outright by SIGTERM would make wait report 143, which is 128 + 15. Status
    // 130 therefore shows that the tool handled the signal and exited on its own with that code.
    EXPECT_NE (result.output.find ("status=130"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("interrupted"), std::string::npos) << result.output;
    EXPECT_FALSE ((scratch / "out.wav").exists());
    // Only long.wav may remain. Both the temporary file and the target name must be gone.
    EXPECT_EQ (scratch.countFiles(), 1);
}

// The input gain glides to its setting after every prepare; the renderer lets it settle in a
// silent pre-roll, so a steady tone comes out at one level from its first frame to its last.
TEST (RenderTool, SettledStartGivesTheSetGainFromTheFirstFrame)
{
    Scratch scratch;
    const double rate = 44100.0;
    // An amplitude of 0.0316 is 20·log10(0.0316), about -30 dBFS. At 441 Hz and 44.1 kHz one
    // period is exactly 100 samples, so each 4410-sample window holds full cycles and reaches the
    // crest.
    const auto input = sine (2, 44100, rate, 441.0, 0.0316f); // -30 dBFS, nothing to limit at +12 dB
    writeWav (scratch / "in.wav", input, rate);
    const auto result = run (path (scratch / "in.wav") + " " + path (scratch / "out.wav") + " --gain 12 --quiet");
    ASSERT_EQ (result.status, 0) << result.output;

    const auto out = readAudio (scratch / "out.wav");
    ASSERT_EQ (out.samples.getNumSamples(), input.getNumSamples());
    const int window = 4410; // 100 ms
    const float first = peakDb (out.samples, 0, window), last = peakDb (out.samples, input.getNumSamples() - window, window);
    // The first 100 ms must come out at -30 + 12 = -18 dBFS. A gain still gliding toward its
    // setting would show a lower peak here.
    EXPECT_NEAR (first, -30.0f + 12.0f, 0.05f);
    EXPECT_NEAR (first, last, 0.001f);
    // Lined up with the input from the first frame: the gained input itself.
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR (out.samples.getSample (0, i), input.getSample (0, i) * std::pow (10.0f, 12.0f / 20.0f), 1.0e-5f) << i;
}

// A delivery target on dense material: the renderer finds gain and ceiling; measured here with
// libebur128, the output is within 0.1 LU of the loudness and at or below the true-peak limit.
TEST (RenderTool, DeliversALoudnessAndTruePeakTargetOnDenseMaterial)
{
    Scratch scratch;
    const double rate = 48000.0;
    auto dense = loudMaterial (2, 4 * 48000, rate);
    // A gain of 0.1 is -20 dB, which moves the dense material down to the level the comment gives.
    dense.applyGain (0.1f); // about -24 LUFS: the targets need 10 to 20 dB of gain
    writeWav (scratch / "in.wav", dense, rate);

    const struct
    {
        double lufs, truePeak;
    } cases[] = { { -14.0, -1.0 }, { -9.0, -1.0 }, { -23.0 + 12.0, -2.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lufs);
        const auto result = run (path (scratch / "in.wav") + " " + path (scratch / "out.wav") + " --target-lufs " +
                                 juce::String (c.lufs).toStdString() + " --true-peak-max " + juce::String (c.truePeak).toStdString() +
                                 " --preset 'Loud Master' --json " + path (scratch / "summary.json"));
        ASSERT_EQ (result.status, 0) << result.output;
        const auto out = readAudio (scratch / "out.wav");
        const auto measured = measure ({ &out });
        // Loudness is measured here with libebur128, not taken from the tool's own report, and
        // must be within 0.1 LU.
        EXPECT_NEAR (measured.integratedLufs, c.lufs, 0.1);
        EXPECT_LE (measured.truePeakDbtp, c.truePeak);

        const auto summary = juce::JSON::parse (scratch / "summary.json");
        EXPECT_TRUE (static_cast<bool> (summary["search"]["met"]));
        // The tool's search must report success within at most 16 passes.
        EXPECT_LE (static_cast<int> (summary["search"]["passes"]), 16);
        EXPECT_EQ (static_cast<double> (summary["releaseMs"]), 60.0) << "the preset's release stays";
    }
}

// A target out of the plug-in's reach: which limit, by how much, exit 3 and nothing written.
TEST (RenderTool, UnreachableTargetWritesNothingAndExitsWithThree)
{
    Scratch scratch;
    // An amplitude of 0.0003 is about -70.5 dBFS, far below what the plug-in's gain range can
    // raise to -14 LUFS.
    writeWav (scratch / "quiet.wav", sine (1, 48000, 48000.0, 1000.0, 0.0003f), 48000.0);
    writeWav (scratch / "loud.wav", loudMaterial (2, 48000, 48000.0), 48000.0);
    const struct
    {
        const char* input;
        const char* target;
        const char* message;
    } cases[] = {
        { "quiet.wav", "--target-lufs -14", "needs more than +24 dB of input gain" },
        { "loud.wav", "--target-lufs -60", "louder than -60.0 LUFS even with the input trimmed by -40 dB" },
        { "loud.wav", "--target-lufs -14 --true-peak-max -25", "below what a -12 dBTP ceiling achieves here" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        const auto result = run (path (scratch / c.input) + " " + path (scratch / "out.wav") + " " + c.target + " --json " +
                                 path (scratch / "summary.json"));
        // An unreachable target gives exit status 3, which is distinct from the 2 used for refused
        // input.
        EXPECT_EQ (result.status, 3) << result.output;
        EXPECT_NE (result.output.find (c.message), std::string::npos) << result.output;
        EXPECT_NE (result.output.find ("nothing was written"), std::string::npos) << result.output;
        // Only quiet.wav and loud.wav may remain. No output, summary or temporary file is written
        // in any case, including the first.
        EXPECT_EQ (scratch.countFiles(), 2) << "no output, no JSON, no temporary file";
    }
}

// A batch renders every good file in parallel jobs and names the bad one; the exit status says so.
TEST (RenderTool, BatchRendersTheGoodFilesAndNamesTheBadOne)
{
    Scratch scratch;
    (scratch / "in").createDirectory();
    writeWav (scratch / "in/a.wav", noise (2, 9600, 0.3f, 11), 48000.0);
    // The second good file is mono at 44.1 kHz, so the batch handles inputs of different formats
    // in one run.
    writeWav (scratch / "in/b.wav", noise (1, 8820, 0.3f, 12), 44100.0);
    (scratch / "in/broken.wav").replaceWithText ("not audio\n");

    const auto result =
        run (path (scratch / "in") + " --out-dir " + path (scratch / "out") + " --jobs 2 --json " + path (scratch / "batch.json"));
    // One broken input makes the batch exit with 2 even though the other files were rendered.
    EXPECT_EQ (result.status, 2) << result.output;
    EXPECT_NE (result.output.find ("broken.wav: "), std::string::npos) << result.output;
    EXPECT_EQ (readAudio (scratch / "out/a.wav").samples.getNumSamples(), 9600);
    EXPECT_EQ (readAudio (scratch / "out/b.wav").samples.getNumSamples(), 8820);
    EXPECT_FALSE ((scratch / "out/broken.wav").exists());
    // Exactly two files, hidden ones included, may be in the output folder: a.wav and b.wav, with
    // no leftover from the broken file.
    EXPECT_EQ ((scratch / "out").getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*") +
                   (scratch / "out").getNumberOfChildFiles (juce::File::findFiles, ".*"),
               2);

    const auto files = juce::JSON::parse (scratch / "batch.json")["files"];
    ASSERT_EQ (files.size(), 3);
    // The summary lists files in name order, so index 2 is broken.wav and must carry an error
    // message.
    EXPECT_TRUE (files[2]["error"].toString().isNotEmpty()) << "the files in name order: a, b, broken";
}

// Album mode: one gain for all files, chosen so that the album as a whole meets the target; each
// file keeps its level relative to the others.
TEST (RenderTool, AlbumAppliesOneGainSoThatTheWholeMeetsTheTarget)
{
    Scratch scratch;
    (scratch / "in").createDirectory();
    // Each Audio is built as samples, rate and bits. The inputs are kept so that output levels can
    // be compared with them.
    Audio quiet { noise (2, 3 * 48000, 0.02f, 21), 48000.0, 32 }, louder { noise (2, 2 * 48000, 0.06f, 22), 48000.0, 32 };
    writeWav (scratch / "in/1.wav", quiet.samples, 48000.0);
    writeWav (scratch / "in/2.wav", louder.samples, 48000.0);

    const auto result = run (path (scratch / "in") + " --out-dir " + path (scratch / "out") + " --album --target-lufs -23 --json " +
                             path (scratch / "album.json"));
    ASSERT_EQ (result.status, 0) << result.output;
    const auto first = readAudio (scratch / "out/1.wav"), second = readAudio (scratch / "out/2.wav");
    // Both outputs are gated together, as one album, and must meet -23 LUFS.
    EXPECT_NEAR (measure ({ &first, &second }).integratedLufs, -23.0, 0.1);

    // Nothing is limited at this level: each output is its input times the one gain.
    const double gainFirst =
        peakDb (first.samples, 0, first.samples.getNumSamples()) - peakDb (quiet.samples, 0, quiet.samples.getNumSamples());
    const double gainSecond =
        peakDb (second.samples, 0, second.samples.getNumSamples()) - peakDb (louder.samples, 0, louder.samples.getNumSamples());
    EXPECT_NEAR (gainFirst, gainSecond, 0.001);
    // The gain must be above 1 dB, so the album was actually raised and not left as it was.
    EXPECT_GT (gainFirst, 1.0);

    const auto album = juce::JSON::parse (scratch / "album.json");
    EXPECT_TRUE (static_cast<bool> (album["album"]["met"]));
    // The check uses exact equality. Each file's reported input gain must be the album's one gain.
    EXPECT_EQ (static_cast<double> (album["files"][0]["inputGainDb"]), static_cast<double> (album["album"]["gainDb"]));
    EXPECT_EQ (static_cast<double> (album["files"][1]["inputGainDb"]), static_cast<double> (album["album"]["gainDb"]));
}

// Inputs users have: Ogg Vorbis, Opus and MP3 (written here with libsndfile) are read; an output
// named .flac receives FLAC.
TEST (RenderTool, ReadsOggOpusAndMp3AndWritesFlacWhenTheNameSaysSo)
{
    Scratch scratch;
    const auto input = sine (2, 48000, 48000.0, 440.0, 0.25f);
    const struct
    {
        const char* name;
        int format;
    } cases[] = { { "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
                  { "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },
                  { "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The SF_INFO struct starts zeroed. Only rate, channels and format are set for writing,
        // and libsndfile fills in the rest.
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = c.format;
        // libsndfile writes the compressed file itself. sf_strerror(nullptr) reports why the last
        // open failed.
        SNDFILE* file = sf_open ((scratch / c.name).getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
        std::vector<float> interleaved;
        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved.push_back (input.getSample (ch, i));
        // sf_writef_float counts frames, not samples, so this is 48000 stereo frames from 96000
        // interleaved floats.
        sf_writef_float (file, interleaved.data(), input.getNumSamples());
        // sf_close finishes the encoded file before the tool reads it.
        sf_close (file);

        const auto result = run (path (scratch / c.name) + " " + path (scratch / "out.flac") + " --quiet");
        ASSERT_EQ (result.status, 0) << result.output;
        juce::FlacAudioFormat flac;
        // The true flag lets the reader own the stream and delete it, or delete it at once if
        // opening fails. A non-null reader therefore proves the data is FLAC, whatever the name.
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (new juce::FileInputStream (scratch / "out.flac"), true));
        ASSERT_NE (reader, nullptr) << "the output is FLAC";
        // No --bits was given, so the tool's default depth for FLAC is expected to be 24.
        EXPECT_EQ (reader->bitsPerSample, 24u);
        // The length is only bounded from below, so a decoded length that differs from the 48000
        // frames written still passes.
        EXPECT_GT (reader->lengthInSamples, 40000);
    }
}

// Finished masters are louder than the common delivery targets: the host trims the input before
// the plug-in (whose gain stays at 0 dB), in single precision, and the targets are met. Where
// nothing is limited the output is the input times the trim's 32-bit factor, sample for sample.
TEST (RenderTool, DeliversQuieterTargetsOnLoudMastersByTrimmingTheInput)
{
    Scratch scratch;
    const double rate = 48000.0;
    Audio master { loudMaterial (2, 4 * 48000, rate), rate, 32 };
    // A gain of 0.8 is about -1.9 dB. The precondition below makes sure this master is still
    // louder than every target.
    master.samples.applyGain (0.8f);
    writeWav (scratch / "master.wav", master.samples, rate);
    ASSERT_GT (measure ({ &master }).integratedLufs, -9.0) << "louder than every target below at 0 dB of gain";

    const struct
    {
        const char* options;
        double lufs, truePeak;
    } cases[] = { { "--target-lufs -14 --true-peak-max -1", -14.0, -1.0 },
                  { "--target-lufs -16", -16.0, 0.0 },
                  { "--target-lufs -23 --true-peak-max -1", -23.0, -1.0 },
                  { "--true-peak-max -25", -1000.0, -25.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        const auto result = run (path (scratch / "master.wav") + " " + path (scratch / "out.wav") + " " + c.options + " --json " +
                                 path (scratch / "summary.json"));
        ASSERT_EQ (result.status, 0) << result.output;
        const auto out = readAudio (scratch / "out.wav");
        const auto measured = measure ({ &out });
        if (c.lufs > -1000.0)
            EXPECT_NEAR (measured.integratedLufs, c.lufs, 0.1);
        EXPECT_LE (measured.truePeakDbtp, c.truePeak);

        const auto summary = juce::JSON::parse (scratch / "summary.json");
        const double trimDb = summary["trimDb"];
        // Each case must trim the input by more than 5 dB while the plug-in's own gain stays at
        // exactly 0 dB.
        EXPECT_LT (trimDb, -5.0);
        EXPECT_EQ (static_cast<double> (summary["inputGainDb"]), 0.0);
        EXPECT_EQ (static_cast<double> (summary["search"]["trimDb"]), trimDb);
        // juce::String(trimDb, 2) writes two decimals, for example -7.5 becomes "-7.50". The
        // tool's message must show the trim in that form.
        EXPECT_NE (result.output.find ("trim " + juce::String (trimDb, 2).toStdString() + " dB (host)"), std::string::npos)
            << result.output;

        // The sample-exact check applies only where nothing was limited, since limiting would
        // alter samples beyond the trim.
        if (static_cast<double> (summary["largestLimitingDb"]) == 0.0)
        {
            // The factor is computed in double and then rounded to float, matching the
            // single-precision trim, so a tolerance of 1e-7 holds.
            const auto factor = static_cast<float> (std::pow (10.0, trimDb / 20.0));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.samples.getNumSamples(); i += 7)
                    ASSERT_NEAR (out.samples.getSample (ch, i), master.samples.getSample (ch, i) * factor, 1.0e-7f) << ch << " " << i;
        }
    }
}

// An album of loud masters: one trim for all files, so that the whole meets -16 LUFS and each
// file keeps its level against the others.
TEST (RenderTool, AlbumOfLoudMastersIsTrimmedAsAWhole)
{
    Scratch scratch;
    (scratch / "in").createDirectory();
    Audio first { loudMaterial (2, 3 * 48000, 48000.0), 48000.0, 32 }, second { loudMaterial (2, 2 * 48000, 48000.0), 48000.0, 32 };
    // Gains of 0.5 and 0.9 give the two masters different levels, about 5 dB apart, and the output
    // must keep that difference.
    first.samples.applyGain (0.5f);
    second.samples.applyGain (0.9f);
    writeWav (scratch / "in/1.wav", first.samples, 48000.0);
    writeWav (scratch / "in/2.wav", second.samples, 48000.0);
    // The album as a whole must start louder than -12 LUFS, so meeting -16 LUFS requires a trim.
    ASSERT_GT (measure ({ &first, &second }).integratedLufs, -12.0);

    const auto result = run (path (scratch / "in") + " --out-dir " + path (scratch / "out") +
                             " --album --target-lufs -16 --true-peak-max -1 --json " + path (scratch / "album.json"));
    ASSERT_EQ (result.status, 0) << result.output;
    const auto one = readAudio (scratch / "out/1.wav"), two = readAudio (scratch / "out/2.wav");
    const auto measured = measure ({ &one, &two });
    EXPECT_NEAR (measured.integratedLufs, -16.0, 0.1);
    EXPECT_LE (measured.truePeakDbtp, -1.0);

    const auto album = juce::JSON::parse (scratch / "album.json");
    EXPECT_LT (static_cast<double> (album["album"]["trimDb"]), 0.0);
    // Each file's reported trim must equal the album's, exactly.
    EXPECT_EQ (static_cast<double> (album["files"][0]["trimDb"]), static_cast<double> (album["album"]["trimDb"]));
    EXPECT_EQ (static_cast<double> (album["files"][1]["trimDb"]), static_cast<double> (album["album"]["trimDb"]));
    const double changeFirst =
        peakDb (one.samples, 0, one.samples.getNumSamples()) - peakDb (first.samples, 0, first.samples.getNumSamples());
    const double changeSecond =
        peakDb (two.samples, 0, two.samples.getNumSamples()) - peakDb (second.samples, 0, second.samples.getNumSamples());
    // Equal peak changes for both files show that one trim was applied to the whole album.
    EXPECT_NEAR (changeFirst, changeSecond, 0.001);
}

namespace
{
// Lists only the .wav files directly in the folder and sorts them by full path, so that two
// folders can be compared item by item.
std::vector<juce::File> outputsIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    files.sort();
    return { files.begin(), files.end() };
}

// Splits a log into lines. trim drops the final newline and removeEmptyStrings drops blank lines,
// so the size counts entries.
juce::StringArray logLines (const juce::File& log)
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString().trim());
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

// Two shares run side by side by GNU parallel render exactly the files, and the samples, of one
// run; their logs hold one line per file.
TEST (RenderTool, TwoShardsUnderGnuParallelRenderWhatOneRunRenders)
{
    Scratch scratch;
    (scratch / "in").createDirectory();
    // Seven files, track0 to track6, each made with different noise arguments, so every output is
    // distinct.
    for (int i = 0; i < 7; ++i)
        writeWav (scratch / ("in/track" + juce::String (i) + ".wav").toRawUTF8(),
                  noise (2, 4800, 0.1f * static_cast<float> (i + 1), 40u + static_cast<unsigned> (i)), 48000.0);

    // A single run renders into its own folder and serves as the reference for the sharded runs.
    ASSERT_EQ (run (path (scratch / "in") + " --out-dir " + path (scratch / "one") + " --jobs 1 --quiet").status, 0);
    const auto shards =
        runShell ("parallel --will-cite --halt now,fail=1 " + quote (VORN_RENDER) + " " + path (scratch / "in") + " --out-dir " +
                  path (scratch / "shared") + " --shard {}/2 --jobs 1 --quiet --log " + path (scratch / "shards.log") + " ::: 1 2 2>&1");
    ASSERT_EQ (shards.status, 0) << shards.output;
    EXPECT_NE (shards.output.find ("shard 1 of 2"), std::string::npos) << shards.output;
    EXPECT_NE (shards.output.find ("shard 2 of 2"), std::string::npos) << shards.output;

    const auto one = outputsIn (scratch / "one"), shared = outputsIn (scratch / "shared");
    ASSERT_EQ (one.size(), 7u);
    ASSERT_EQ (shared.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i)
    {
        EXPECT_EQ (shared[i].getFileName(), one[i].getFileName());
        // Same name at the same sorted position, and byte-identical content to the single run's
        // file.
        EXPECT_TRUE (shared[i].hasIdenticalContentTo (one[i])) << one[i].getFileName();
    }

    const auto lines = logLines (scratch / "shards.log");
    // Seven lines means both shards appended to the same log, once per file, with nothing lost or
    // doubled.
    ASSERT_EQ (lines.size(), 7);
    juce::StringArray logged;
    for (const auto& line : lines)
    {
        const auto entry = juce::JSON::parse (line);
        EXPECT_EQ (entry["status"].toString(), "written") << line;
        EXPECT_TRUE (entry["shard"].toString() == "1/2" || entry["shard"].toString() == "2/2") << line;
        logged.add (juce::File (entry["outputFile"].toString()).getFileName());
    }
    // The false argument makes the sort case-sensitive. The sorted names are then compared
    // pairwise with the reference run's names.
    logged.sort (false);
    for (std::size_t i = 0; i < one.size(); ++i)
        EXPECT_EQ (logged[static_cast<int> (i)], one[i].getFileName());
}

// A batch killed halfway and run again, in two shares under GNU parallel, with --resume: the
// files finished before the kill are left as they are and reported as skipped; the others are
// rendered; no file is rendered twice and none is missing.
TEST (RenderTool, KilledBatchRunAgainWithResumeRendersOnlyWhatIsMissing)
{
    Scratch scratch;
    (scratch / "in").createDirectory();
    const int count = 8;
    // Eight 20 s mono files, rendered one at a time in blocks of 16 frames, so the kill lands
    // partway through the batch.
    for (int i = 0; i < count; ++i)
        writeWav (scratch / ("in/part" + juce::String (i) + ".wav").toRawUTF8(),
                  noise (1, 20 * 48000, 0.3f, 60u + static_cast<unsigned> (i)), 48000.0);

    // Kill the batch once its second file is in place.
    const auto killed =
        runShell ("(" + quote (VORN_RENDER) + " " + path (scratch / "in") + " --out-dir " + path (scratch / "out") +
                  " --jobs 1 --block 16 --quiet --log " + path (scratch / "run.log") + " & pid=$!; for i in $(seq 600); do [ $(ls " +
                  path (scratch / "out") +
                  " 2>/dev/null | wc -l) -ge 2 ] && break; sleep 0.05; done; kill -TERM $pid; wait $pid; echo status=$?) 2>&1");
    EXPECT_NE (killed.output.find ("status=130"), std::string::npos) << killed.output;
    const auto finished = outputsIn (scratch / "out");
    ASSERT_GE (finished.size(), 2u);
    // At least two files must be finished and fewer than all eight, otherwise the resume step has
    // nothing to show.
    ASSERT_LT (finished.size(), static_cast<std::size_t> (count)) << "the kill came after the batch had finished";
    // A line for each finished file, and one for the file the kill stopped; none for those not begun.
    const auto linesAfterKill = logLines (scratch / "run.log");
    EXPECT_GE (linesAfterKill.size(), static_cast<int> (finished.size()));
    EXPECT_LE (linesAfterKill.size(), static_cast<int> (finished.size()) + 1);

    // Modification times of the finished outputs are recorded, so that re-rendering any of them
    // would be noticed.
    std::vector<juce::Time> stamps;
    for (const auto& file : finished)
        stamps.push_back (file.getLastModificationTime());

    const auto resumed =
        runShell ("parallel --will-cite " + quote (VORN_RENDER) + " " + path (scratch / "in") + " --out-dir " + path (scratch / "out") +
                  " --shard {}/2 --resume --jobs 1 --quiet --log " + path (scratch / "run.log") + " ::: 1 2 2>&1");
    ASSERT_EQ (resumed.status, 0) << resumed.output;
    EXPECT_EQ (outputsIn (scratch / "out").size(), static_cast<std::size_t> (count));
    for (std::size_t i = 0; i < finished.size(); ++i)
    {
        EXPECT_EQ (finished[i].getLastModificationTime(), stamps[i]) << finished[i].getFileName() << " was rendered again";
        // Each file finished before the kill must be named in a "skipped: " message from the
        // resumed run.
        EXPECT_NE (resumed.output.find ("skipped: " + finished[i].getFileName().toStdString() + ": "), std::string::npos) << resumed.output;
    }

    // The log, across the killed run and both shares: every file written once, the first ones
    // skipped once.
    int written = 0, skipped = 0;
    for (const auto& line : logLines (scratch / "run.log"))
    {
        const auto status = juce::JSON::parse (line)["status"].toString();
        written += status == "written" ? 1 : 0;
        skipped += status == "skipped" ? 1 : 0;
    }
    // written must equal the count, so each of the eight files is logged as written exactly once
    // across all runs. skipped must match the number of files that survived the kill.
    EXPECT_EQ (written, count);
    EXPECT_EQ (skipped, static_cast<int> (finished.size()));
}
