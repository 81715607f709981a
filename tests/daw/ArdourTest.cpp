// VORN in a real DAW: Debian's Ardour 7, driven headless through its Lua session tool (ardour7-lua)
// with the dummy audio backend. One run of the program goes through a user's whole road once:
//
//   1. scan     ardour-vst3-scanner indexes the built bundle (the Lua tool reads only that index);
//   2. create   a session with a stereo, a mono and a host-bypassed track, VORN's VST 3 on each, and
//               a stereo track with VORN's LV2; the host selects the program "Loud Master" on the
//               stereo track and loads the LV2 preset "Loud Master"; save;
//   3. audio    this program writes a test signal into the session as each track's region;
//   4. export   the stereo track (program), the bypassed track and the LV2 track (preset), each alone;
//               then gain, ceiling and release set by hand on the stereo and the LV2 track; save;
//   5. reopen   settings and latencies as the reopened session has them; the stereo and the LV2 track
//               exported again;
//
// and the tests below check what each step left behind. The exports are compared with vorn-render's
// output for the same input and settings.
//
// A failure of Ardour itself (it does not start, cannot create or load a session, or dies before
// the plug-in was involved) is reported as a setup failure, not as a fault of the plug-in.

#include "ParameterTable.h"
#include "VornBundle.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <sys/wait.h>

#ifndef VORN_DAW_SCRIPTS
    #error "VORN_DAW_SCRIPTS must name the folder of the Lua scripts"
#endif
#ifndef VORN_DAW_WORK
    #error "VORN_DAW_WORK must name a scratch folder for the sessions"
#endif
#ifndef VORN_RENDER
    #error "VORN_RENDER must name the vorn-render program"
#endif
#ifndef VORN_LV2_BUNDLE
    #error "VORN_LV2_BUNDLE must name the built LV2 bundle"
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int signalLength = 3 * 48000;
constexpr int quietLength = 24000; // the first half second: no limiting, the input gain settles
constexpr int latency = 96;        // 2 ms at 48 kHz

// Ardour 7 writes positions and lengths in superclock ticks: 282 240 000 a second.
constexpr juce::int64 superclockPerSample = 282240000 / 48000;

juce::String positionText (juce::int64 samples) { return "a" + juce::String (samples * superclockPerSample); }

// What one run of the Lua tool printed: its "VORN <key> <value>" lines, and all of its output.
struct LuaRun
{
    std::map<juce::String, juce::String> reported;
    juce::String output;
    bool ardourStarted = false;
    juce::String failure; // empty when the run ended normally

    juce::String operator[] (const juce::String& key) const
    {
        const auto found = reported.find (key);
        return found == reported.end() ? juce::String() : found->second;
    }
};

// A stereo test signal: half a second at -40 dBFS, then dense material near full scale (chords, a
// bass line and noise bursts) that makes the limiter work hard. Deterministic.
juce::AudioBuffer<float> testSignal()
{
    juce::AudioBuffer<float> signal (2, signalLength);
    juce::uint32 noise = 12345;
    const auto nextNoise = [&noise]
    {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
    };
    for (int i = 0; i < signalLength; ++i)
    {
        const double t = i / sampleRate;
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        if (i < quietLength)
        {
            signal.setSample (0, i, static_cast<float> (0.01 * std::sin (twoPi * 440.0 * t)));
            signal.setSample (1, i, static_cast<float> (0.01 * std::sin (twoPi * 660.0 * t)));
            continue;
        }
        const double chord = 0.25 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
        const double bass = 0.35 * std::sin (twoPi * 55.0 * t + 0.3 * std::sin (twoPi * 0.5 * t));
        const bool burst = (i / 4800) % 3 == 0;
        const float hit = burst ? 0.5f * nextNoise() : 0.05f * nextNoise();
        signal.setSample (0, i, static_cast<float> (chord + bass) + hit);
        signal.setSample (1, i, static_cast<float> (0.9 * chord - bass) - hit);
    }
    return signal;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

std::optional<juce::AudioBuffer<float>> readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return std::nullopt;
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

juce::AudioBuffer<float> channelsOf (const juce::AudioBuffer<float>& audio, int first, int count)
{
    juce::AudioBuffer<float> part (count, audio.getNumSamples());
    for (int ch = 0; ch < count; ++ch)
        part.copyFrom (ch, 0, audio, first + ch, 0, audio.getNumSamples());
    return part;
}

// The first sample (channel, index) at or after `from` where the two differ bit for bit, if any.
std::optional<std::pair<int, int>> firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from,
                                                    int offsetInB = 0)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
        {
            const int j = i + offsetInB;
            const float other = j < b.getNumSamples() ? b.getSample (ch, j) : 0.0f;
            if (std::memcmp (a.getReadPointer (ch) + i, &other, sizeof (float)) != 0)
                return std::make_pair (ch, i);
        }
    return std::nullopt;
}

// Everything the tests share: the private Ardour setup, the sessions and their exports.
class ArdourSession
{
public:
    static ArdourSession& get()
    {
        static ArdourSession session;
        return session;
    }

    juce::String setupFailure; // Ardour or its tools could not be started: not the plug-in's fault
    LuaRun created, exported, reopened;
    juce::String scannerOutput;
    juce::AudioBuffer<float> input = testSignal();
    juce::File exportDir, workDir;

    juce::File exportFile (const juce::String& name) const
    {
        const auto files = exportDir.getChildFile (name).findChildFiles (juce::File::findFiles, false, "*.wav");
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    // vorn-render's output for the test signal with the given settings (cached per settings).
    std::optional<juce::AudioBuffer<float>> rendered (const juce::StringArray& settings)
    {
        const auto output = workDir.getChildFile ("render-" + juce::String (settings.joinIntoString (" ").hashCode64()) + ".wav");
        if (! output.existsAsFile())
        {
            juce::StringArray command { VORN_RENDER, inputFile().getFullPathName(), output.getFullPathName(), "--bits", "32", "--quiet" };
            command.addArray (settings);
            juce::ChildProcess render;
            if (! render.start (command) || ! render.waitForProcessToFinish (60000) || render.getExitCode() != 0)
            {
                ADD_FAILURE() << "vorn-render failed: " << command.joinIntoString (" ") << "\n" << render.readAllProcessOutput();
                return std::nullopt;
            }
        }
        return readWav (output);
    }

private:
    juce::File home, sessionDir, scripts { VORN_DAW_SCRIPTS };
    const juce::String sessionName { "vorn" };

    juce::File inputFile() const { return workDir.getChildFile ("input.wav"); }

    ArdourSession()
    {
        workDir = juce::File (VORN_DAW_WORK);
        workDir.deleteRecursively();
        home = workDir.getChildFile ("home");
        sessionDir = workDir.getChildFile (sessionName);
        exportDir = workDir.getChildFile ("exports");
        if (! home.createDirectory() || ! exportDir.createDirectory())
        {
            setupFailure = "cannot create " + workDir.getFullPathName();
            return;
        }
        writeWav (inputFile(), input);

        if (! prepareArdourHome())
            return;

        created = runLua ("create.lua");
        if (! setupFailure.isEmpty() || created["saved"] != "yes")
            return;
        if (! writeAudioIntoSession())
            return;
        exported = runLua ("export.lua");
        if (! setupFailure.isEmpty() || exported["saved"] != "yes")
            return;
        reopened = runLua ("reopen.lua");
    }

    // A private configuration (never the machine's): the dummy backend shown, a float WAV export
    // preset, and the bundle installed where a user puts it and indexed by Ardour's scanner.
    bool prepareArdourHome()
    {
        const auto config = home.getChildFile (".config/ardour7");
        if (! scripts.getChildFile ("ardour-config").copyDirectoryTo (config))
            return setupFailed ("cannot copy the Ardour configuration into " + config.getFullPathName());

        const auto bundle = VornBundle::builtBundle();
        const auto installed = home.getChildFile (".vst3").getChildFile (bundle.getFileName());
        if (! bundle.copyDirectoryTo (installed))
            return setupFailed ("cannot copy the bundle " + bundle.getFullPathName());
        // The scanner stamps its index with the module's time in whole seconds, and Ardour takes an
        // index older than the module as stale: the copy gets a whole-second time.
        const auto stamp = juce::Time ((juce::Time::getCurrentTime().toMilliseconds() / 1000 - 60) * 1000);
        for (const auto& file : installed.findChildFiles (juce::File::findFilesAndDirectories, true))
            file.setLastModificationTime (stamp);
        installed.setLastModificationTime (stamp);

        // The LV2 bundle in a private LV2 folder, the only one Ardour is shown.
        const juce::File lv2Bundle (VORN_LV2_BUNDLE);
        if (! lv2Bundle.copyDirectoryTo (home.getChildFile ("lv2").getChildFile (lv2Bundle.getFileName())))
            return setupFailed ("cannot copy the LV2 bundle " + lv2Bundle.getFullPathName());

        setEnvironment();
        const juce::File scanner ("/usr/lib/ardour7/ardour-vst3-scanner");
        if (! scanner.existsAsFile())
            return setupFailed ("Ardour's VST 3 scanner is not installed (" + scanner.getFullPathName() +
                                "); scripts/deps.sh test installs Ardour");
        juce::ChildProcess scan;
        if (! scan.start (juce::StringArray { scanner.getFullPathName(), "-f", "-v", installed.getFullPathName() }))
            return setupFailed ("the scanner does not start");
        scannerOutput = scan.readAllProcessOutput();
        scan.waitForProcessToFinish (60000);
        return true;
    }

    bool setupFailed (const juce::String& why)
    {
        setupFailure = why;
        return false;
    }

    void setEnvironment() const
    {
        const auto set = [] (const char* name, const juce::String& value) { ::setenv (name, value.toRawUTF8(), 1); };
        set ("HOME", home.getFullPathName());
        set ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
        set ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName());
        set ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName());
        // Ardour's libraries live beside the tools; the scanner needs them on the library path.
        set ("LD_LIBRARY_PATH", "/usr/lib/ardour7");
        // Ardour 7.3 corrupts its own heap in its AVX-512 buffer mixing (fixed in Ardour 8.10): these
        // flags keep it on its portable routines.
        set ("ARDOUR_FPU_FLAGS", "95");
        // VORN's LV2 alone, no other LV2 plug-ins to index at every start (the benchmarks' peers
        // would cost seconds).
        set ("LV2_PATH", home.getChildFile ("lv2").getFullPathName());
        set ("VORN_DAW_SCRIPTS", scripts.getFullPathName());
        set ("VORN_SESSION_DIR", sessionDir.getFullPathName());
        set ("VORN_SESSION_NAME", sessionName);
        set ("VORN_EXPORT_DIR", exportDir.getFullPathName());
        // The release control's normalised position for 100 ms, as the plug-in's range maps it.
        set ("VORN_RELEASE_100MS", juce::String (std::pow ((100.0 - 1.0) / 999.0, 0.4), 17));
    }

    // Runs one script; a run that dies is tried once more (Ardour 7.3's own faults, see above).
    LuaRun runLua (const juce::String& script)
    {
        LuaRun run;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            run = runLuaOnce (script);
            if (run.failure.isEmpty())
                break;
        }
        if (! run.ardourStarted)
            setupFailure = "Ardour did not start a session for " + script + ": " + run.failure + "\n" + run.output.getLastCharacters (3000);
        return run;
    }

    LuaRun runLuaOnce (const juce::String& script) const
    {
        setEnvironment();
        const auto log = workDir.getChildFile (script + ".log");
        const auto command = "timeout 120 ardour7-lua " + scripts.getChildFile (script).getFullPathName().quoted() + " > " +
                             log.getFullPathName().quoted() + " 2>&1";
        const int status = std::system (command.toRawUTF8());

        LuaRun run;
        run.output = log.loadFileAsString();
        for (const auto& line : juce::StringArray::fromLines (run.output))
            if (line.startsWith ("VORN "))
            {
                const auto rest = line.substring (5);
                run.reported[rest.upToFirstOccurrenceOf (" ", false, false)] = rest.fromFirstOccurrenceOf (" ", false, false);
            }
        run.ardourStarted = run["session"] == "created" || run["session"] == "loaded";

        if (status == -1)
            run.failure = "the shell could not run ardour7-lua";
        else if (WIFEXITED (status) && WEXITSTATUS (status) == 124)
            run.failure = "ardour7-lua did not finish within two minutes";
        else if (WIFEXITED (status) && WEXITSTATUS (status) == 127)
            run.failure = "ardour7-lua is not installed (scripts/deps.sh test installs Ardour)";
        else if (WIFEXITED (status) && WEXITSTATUS (status) > 128)
            run.failure = "ardour7-lua died with signal " + juce::String (WEXITSTATUS (status) - 128);
        else if (run["closed"] != "yes")
            run.failure = "the script stopped early";
        return run;
    }

    // Writes the test signal into the session as one region per track, as Ardour would after
    // importing it: one mono float WAV per channel in the session's audio folder, a source per file,
    // a whole-file region, the region on the track's playlist (without fades, so that every sample
    // reaches the plug-in as written) and the session range around it.
    bool writeAudioIntoSession()
    {
        const auto sessionFile = sessionDir.getChildFile (sessionName + ".ardour");
        auto xml = sessionFile.loadFileAsString();
        // Ardour names the folder of a session's sources after the session's folder.
        const auto audioFolder =
            sessionDir.getChildFile ("interchange").getChildFile (sessionDir.getFileName()).getChildFile ("audiofiles");
        if (xml.isEmpty() || ! audioFolder.isDirectory())
            return setupFailed ("the created session is not where Ardour should have saved it: " + sessionFile.getFullPathName());

        const auto counterAt = xml.indexOf ("id-counter=\"") + 12;
        juce::int64 nextId = xml.substring (counterAt).getLargeIntValue() + 1000;

        juce::String sources, regions;
        const auto length = positionText (signalLength) + "@a0";
        const auto regionAttributes = [&length] (juce::int64 id, const juce::String& name, bool wholeFile)
        {
            return "name=\"" + name + "\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\" whole-file=\"" +
                   juce::String (wholeFile ? 1 : 0) + "\" import=\"1\" external=\"0\" sync-marked=\"0\" left-of-split=\"0\" " +
                   "right-of-split=\"0\" hidden=\"0\" position-locked=\"0\" valid-transients=\"0\" start=\"a0\" length=\"" + length +
                   "\" sync-position=\"a0\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" stretch=\"1\" shift=\"1\" " +
                   "layering-index=\"0\" tags=\"\" contents=\"0\" envelope-active=\"0\" default-fade-in=\"0\" default-fade-out=\"0\" " +
                   "fade-in-active=\"0\" fade-out-active=\"0\" scale-amplitude=\"1\" id=\"" + juce::String (id) +
                   "\" type=\"audio\" first-edit=\"nothing\"";
        };

        for (const auto& [track, channels] :
             { std::pair<juce::String, int> { "stereo", 2 }, { "mono", 1 }, { "bypassed", 2 }, { "lv2", 2 } })
        {
            juce::String sourceIds;
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto fileName = track + "-input" + (channels == 2 ? (ch == 0 ? "%L" : "%R") : "") + ".wav";
                if (! writeWav (audioFolder.getChildFile (fileName), channelsOf (input, ch, 1)))
                    return setupFailed ("cannot write " + fileName);
                const auto id = nextId++;
                sources << "    <Source name=\"" << fileName << "\" type=\"audio\" flags=\"\" id=\"" << juce::String (id)
                        << "\" natural-position=\"a0\" channel=\"0\" origin=\"\" gain=\"1\"/>\n";
                sourceIds << " source-" << ch << "=\"" << juce::String (id) << "\" master-source-" << ch << "=\"" << juce::String (id)
                          << "\"";
            }
            const auto channelCount = " channels=\"" + juce::String (channels) + "\"";
            regions << "    <Region " << regionAttributes (nextId++, track + "-input", true) << sourceIds << channelCount << "/>\n";

            const auto playlistStart = xml.indexOf ("<Playlist id=\"");
            const auto playlistTag = "name=\"" + track + "\" type=\"audio\"";
            const auto at = xml.indexOf (playlistStart, playlistTag);
            const auto close = xml.indexOf (at, "/>");
            if (playlistStart < 0 || at < 0 || close < 0)
                return setupFailed ("the session has no empty playlist for the track " + track);
            xml = xml.replaceSection (close, 2,
                                      ">\n      <Region " + regionAttributes (nextId++, track + "-input.1", false) + sourceIds +
                                          channelCount + "/>\n    </Playlist>");
        }

        xml = xml.replace ("<Sources/>", "<Sources>\n" + sources + "  </Sources>");
        xml = xml.replace ("<Regions/>", "<Regions>\n" + regions + "  </Regions>");
        xml = xml.replace ("<Locations/>", "<Locations>\n    <Location id=\"" + juce::String (nextId++) +
                                               "\" name=\"session\" start=\"a0\" end=\"" + positionText (signalLength) +
                                               "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/>\n  </Locations>");
        xml = xml.replaceSection (counterAt, xml.indexOf (counterAt, "\"") - counterAt, juce::String (nextId));
        if (! xml.contains ("IsSessionRange") || ! xml.contains ("stereo-input%L.wav"))
            return setupFailed ("the session file does not have the shape the test expects");
        return sessionFile.replaceWithText (xml);
    }
};

#define FAIL_ON_SETUP_FAILURE()                                                                                                            \
    do                                                                                                                                     \
    {                                                                                                                                      \
        if (! session.setupFailure.isEmpty())                                                                                              \
            FAIL() << "SETUP FAILURE (Ardour, not the plug-in): " << session.setupFailure;                                                 \
    } while (false)

class Ardour : public testing::Test
{
protected:
    ArdourSession& session = ArdourSession::get();
};

TEST_F (Ardour, ScansTheBundleAsZelVornByZelAudioWithTwoInputsAndTwoOutputs)
{
    FAIL_ON_SETUP_FAILURE();
    EXPECT_TRUE (session.scannerOutput.contains ("Found Plugin: ZEL VORN")) << session.scannerOutput;
    EXPECT_EQ (session.created["plugin-found"], "yes") << session.created.output;
    EXPECT_EQ (session.created["name"], "ZEL VORN");
    EXPECT_EQ (session.created["vendor"], "ZEL Audio");
    EXPECT_EQ (session.created["category"], "Fx");
    EXPECT_EQ (session.created["plugin-inputs"], "2");
    EXPECT_EQ (session.created["plugin-outputs"], "2");
}

TEST_F (Ardour, InsertsOnStereoAndMonoTracks)
{
    FAIL_ON_SETUP_FAILURE();
    EXPECT_EQ (session.created["inputs-stereo"], "2");
    EXPECT_EQ (session.created["outputs-stereo"], "2");
    EXPECT_EQ (session.created["inputs-mono"], "1");
    EXPECT_EQ (session.created["outputs-mono"], "1");
}

TEST_F (Ardour, ListsTheParametersAndTheFiveProgramsInOrder)
{
    FAIL_ON_SETUP_FAILURE();
    // Ardour shows the parameters it can automate; the program change is its preset list.
    using namespace ParameterTable;
    const char* parameters[] = { gain.name, ceiling.name, release.name, bypass.name, bypass.name };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (session.created["parameter-" + juce::String (i)], parameters[i]) << i;
    EXPECT_EQ (session.created["parameter-5"], "");

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (session.created["program-" + juce::String (i)], factoryPrograms[static_cast<std::size_t> (i)].name) << i;
    EXPECT_EQ (session.created["program-5"], "");
}

TEST_F (Ardour, ReportsTheLookaheadAsLatencyOnEveryInsertBypassedOrNotAndAfterReopening)
{
    FAIL_ON_SETUP_FAILURE();
    for (const char* track : { "stereo", "mono", "bypassed", "lv2" })
    {
        EXPECT_EQ (session.created["latency-" + juce::String (track)], juce::String (latency)) << track;
        EXPECT_EQ (session.reopened["latency-" + juce::String (track)], juce::String (latency)) << track << " reopened";
    }
    EXPECT_EQ (session.created["latency-bypassed-engaged"], juce::String (latency));
}

// Normalised control positions of gain, ceiling and release, as the scripts report them.
juce::String controls (float gainDb, float ceilingDb, double releaseMs)
{
    return juce::String (gainDb / 24.0f, 6) + " " + juce::String ((ceilingDb + 12.0f) / 12.0f, 6) + " " +
           juce::String (std::pow ((releaseMs - 1.0) / 999.0, 0.4), 6);
}

TEST_F (Ardour, InsertsTheLv2ByItsUriAndListsItsFivePresets)
{
    FAIL_ON_SETUP_FAILURE();
    EXPECT_EQ (session.created["lv2-plugin-found"], "yes") << session.created.output;
    EXPECT_EQ (session.created["lv2-name"], "ZEL VORN");
    EXPECT_EQ (session.created["inputs-lv2"], "2");
    EXPECT_EQ (session.created["outputs-lv2"], "2");
    for (const char* preset : { "Transparent", "Streaming_-1", "Loud_Master", "Gentle_Catch", "Brickwall" })
        EXPECT_EQ (session.created["lv2-preset-" + juce::String (preset)], "yes") << preset;
}

// The LV2's controls as the scripts report them: in the parameters' own units.
juce::String lv2Controls (float gainDb, float ceilingDb, float releaseMs)
{
    return juce::String::formatted ("%.6f %.6f %.6f", static_cast<double> (gainDb), static_cast<double> (ceilingDb),
                                    static_cast<double> (releaseMs));
}

TEST_F (Ardour, TheLv2sControlsFollowAPresetAndKeepValuesSetByHandThroughReopening)
{
    FAIL_ON_SETUP_FAILURE();
    EXPECT_EQ (session.created["lv2-controls-after-preset"], lv2Controls (8.0f, -0.3f, 60.0f)) << "Loud Master";
    EXPECT_EQ (session.exported["lv2-controls-by-hand"], lv2Controls (12.0f, -1.0f, 100.0f));
    EXPECT_EQ (session.reopened["lv2-controls-reopened"], lv2Controls (12.0f, -1.0f, 100.0f));
}

TEST_F (Ardour, TheHostsControlsFollowAProgramTheHostSelects)
{
    FAIL_ON_SETUP_FAILURE();
    EXPECT_EQ (session.created["controls-after-program"], controls (8.0f, -0.3f, 60.0)) << "Loud Master";
}

TEST_F (Ardour, ASessionReopensWithTheValuesSetByHandAfterAProgram)
{
    FAIL_ON_SETUP_FAILURE();
    const auto byHand = controls (12.0f, -1.0f, 100.0);
    EXPECT_EQ (session.exported["controls-by-hand"], byHand);
    EXPECT_EQ (session.reopened["controls-reopened"], byHand) << "the program selected before the values were set came back";
}

TEST_F (Ardour, AnExportEqualsTheRenderersOutputForTheSameSettings)
{
    FAIL_ON_SETUP_FAILURE();
    const struct
    {
        const char* exportName;
        juce::StringArray settings;
    } cases[] = {
        { "program", { "--preset", "Loud Master" } },
        { "reopened", { "--gain", "12", "--ceiling", "-1", "--release", "100" } },
        { "lv2-preset", { "--preset", "Loud Master" } },
        { "lv2-reopened", { "--gain", "12", "--ceiling", "-1", "--release", "100" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.exportName);
        const auto exported = readWav (session.exportFile (c.exportName));
        ASSERT_TRUE (exported.has_value()) << "no export " << c.exportName;
        const auto rendered = session.rendered (c.settings);
        ASSERT_TRUE (rendered.has_value());
        ASSERT_EQ (exported->getNumChannels(), 2);
        ASSERT_EQ (exported->getNumSamples(), signalLength) << "the export covers the session range";
        ASSERT_EQ (rendered->getNumSamples(), signalLength);

        // The limited signal itself, not a quiet or silent export.
        EXPECT_GT (exported->getMagnitude (quietLength, signalLength - quietLength), 0.5f);
        // Ardour restarts the plug-in for an export (the VST 3; the LV2 may have run at its setting
        // before), so its input gain glides from 0 dB there; once it has settled (within the quiet first half second, where nothing is
        // limited) the export is the renderer's output sample for sample, at the same position: the lookahead is compensated.
        const auto difference = firstDifference (*exported, *rendered, quietLength);
        EXPECT_FALSE (difference.has_value()) << "channel " << difference->first << ", sample " << difference->second << ": "
                                              << exported->getSample (difference->first, difference->second) << " exported, "
                                              << rendered->getSample (difference->first, difference->second) << " rendered";
    }
}

TEST_F (Ardour, TheHostsBypassPassesTheInputThroughUndelayed)
{
    FAIL_ON_SETUP_FAILURE();
    const auto exported = readWav (session.exportFile ("bypassed"));
    ASSERT_TRUE (exported.has_value());
    ASSERT_EQ (exported->getNumChannels(), 2);
    // The bypassed plug-in hands its input on without the lookahead, while still reporting it; the
    // host compensates the reported latency, so its export is the input 96 samples early.
    const auto difference = firstDifference (*exported, session.input, 0, latency);
    EXPECT_FALSE (difference.has_value()) << "channel " << difference->first << ", sample " << difference->second;
}
} // namespace
