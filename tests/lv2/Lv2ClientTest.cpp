// The LV2 bundle as the real clients see it, from the build tree (LV2_PATH names its folder):
// lilv's lv2ls and lv2info list the two plug-ins with the ports, ranges and presets of the table
// of parameters; lv2_validate (the LV2 schema through sord_validate) finds no error in the Turtle;
// and lv2apply, ffmpeg's lv2 filter and a GStreamer pipeline each render a file that equals
// vorn-render's output (the VST 3) sample for sample on the same input and settings.
//
// What is compared: every client here passes 32-bit float samples through unchanged (the WAV files
// are 32-bit float; ffmpeg and GStreamer only move the samples between interleaved and planar
// buffers), starts a fresh instance with the file and does not compensate the plug-in's latency.
// So the reference is vorn-render with --no-pre-roll (the plug-in starts fresh, its input gain
// gliding from 0 dB, rather than settled) and --no-latency-compensation (the output keeps the
// lookahead delay and the input's length), and the files must be equal bit for bit.

#include "Lv2Support.h"
#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#ifndef VORN_LV2_PATH
    #error "VORN_LV2_PATH must name the folder that holds the built LV2 bundle"
#endif
#ifndef VORN_LV2_BUNDLE
    #error "VORN_LV2_BUNDLE must name the built LV2 bundle"
#endif
#ifndef VORN_RENDER
    #error "VORN_RENDER must name the vorn-render program"
#endif
#ifndef VORN_LV2_WORK
    #error "VORN_LV2_WORK must name a scratch folder"
#endif

namespace
{
using namespace Lv2Test;
namespace fs = std::filesystem;

const std::string stereoUri = "urn:zel-audio:vorn";
const std::string monoUri = "urn:zel-audio:vorn-mono";
const fs::path bundle = VORN_LV2_BUNDLE;

class Lv2Clients : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The build tree's bundle, and a GStreamer registry of this test's own, so that the elements
        // it registers for the bundle never mix with another run's.
        setenv ("LV2_PATH", VORN_LV2_PATH, 1);
        setenv ("GST_REGISTRY", (work() / "gstreamer-registry.bin").c_str(), 1);
        fs::create_directories (work());
        ASSERT_TRUE (writeWav (input (2), testSignal (2)));
        ASSERT_TRUE (writeWav (input (1), testSignal (1)));
    }

    // A scratch folder for each run of the program (CTest runs its tests in parallel processes),
    // removed again unless a test failed.
    static void TearDownTestSuite()
    {
        if (! ::testing::UnitTest::GetInstance()->current_test_suite()->Failed())
            fs::remove_all (work());
    }

    static fs::path work() { return fs::path (VORN_LV2_WORK) / std::to_string (getpid()); }
    static std::string input (std::size_t channels) { return (work() / ("input-" + std::to_string (channels) + ".wav")).string(); }
};

// ---- lilv and the LV2 schema --------------------------------------------------------------------

TEST_F (Lv2Clients, TheValidatorFindsNoErrorInTheTurtle)
{
    // lv2_validate splits its file names at spaces, so it runs inside the bundle.
    const auto result = run ("cd " + quoted (bundle.string()) + " && lv2_validate manifest.ttl vorn.ttl presets.ttl");
    EXPECT_EQ (result.status, 0) << result.output;
    EXPECT_NE (result.output.find ("Found 0 errors"), std::string::npos) << result.output;
    EXPECT_EQ (result.output.find ("arning"), std::string::npos) << result.output;
}

TEST_F (Lv2Clients, LilvListsBothPlugins)
{
    const auto result = run ("lv2ls");
    ASSERT_EQ (result.status, 0) << result.output;
    EXPECT_NE (result.output.find (stereoUri + "\n"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find (monoUri + "\n"), std::string::npos) << result.output;
}

// lv2info's description of one port, from "Port N:" to the next port.
std::string portBlock (const std::string& info, int index)
{
    const auto start = info.find ("\tPort " + std::to_string (index) + ":");
    if (start == std::string::npos)
        return {};
    const auto end = info.find ("\tPort " + std::to_string (index + 1) + ":", start);
    return info.substr (start, end == std::string::npos ? std::string::npos : end - start);
}

std::string printed (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%f", static_cast<double> (value));
    return text;
}

TEST_F (Lv2Clients, LilvShowsThePortsRangesPresetsAndLatencyOfTheTable)
{
    const struct
    {
        std::string uri, name;
        int audioPorts;
    } plugins[] = { { stereoUri, "ZEL VORN", 4 }, { monoUri, "ZEL VORN (Mono)", 2 } };

    for (const auto& plugin : plugins)
    {
        SCOPED_TRACE (plugin.uri);
        const auto result = run ("lv2info " + plugin.uri);
        ASSERT_EQ (result.status, 0) << result.output;
        const auto& info = result.output;
        EXPECT_NE (info.find ("Name:              " + plugin.name + "\n"), std::string::npos) << info;
        EXPECT_NE (info.find ("Author:            ZEL Audio\n"), std::string::npos) << info;
        EXPECT_NE (info.find ("Has latency:       yes, reported by port 4\n"), std::string::npos) << info;
        EXPECT_EQ (info.find ("Required Features"), std::string::npos) << "a host must not need any feature";

        int index = 0;
        for (const auto& parameter : ParameterTable::parameters)
        {
            SCOPED_TRACE (parameter.id);
            const auto port = portBlock (info, index++);
            EXPECT_NE (port.find ("lv2core#InputPort"), std::string::npos) << port;
            EXPECT_NE (port.find ("Symbol:      " + std::string (parameter.id) + "\n"), std::string::npos) << port;
            EXPECT_NE (port.find ("Name:        " + std::string (parameter.name) + "\n"), std::string::npos) << port;
            EXPECT_NE (port.find ("Minimum:     " + printed (parameter.minimum) + "\n"), std::string::npos) << port;
            EXPECT_NE (port.find ("Maximum:     " + printed (parameter.maximum) + "\n"), std::string::npos) << port;
            EXPECT_NE (port.find ("Default:     " + printed (parameter.defaultValue) + "\n"), std::string::npos) << port;
            EXPECT_EQ (port.find ("lv2core#toggled") != std::string::npos, parameter.isToggle) << port;
        }
        const auto latency = portBlock (info, index);
        EXPECT_NE (latency.find ("Designation: http://lv2plug.in/ns/lv2core#latency"), std::string::npos) << latency;
        EXPECT_NE (latency.find ("lv2core#OutputPort"), std::string::npos) << latency;

        std::size_t audioPorts = 0;
        for (auto at = info.find ("lv2core#AudioPort"); at != std::string::npos; at = info.find ("lv2core#AudioPort", at + 1))
            ++audioPorts;
        EXPECT_EQ (audioPorts, static_cast<std::size_t> (plugin.audioPorts));
        EXPECT_EQ (info.find ("AtomPort"), std::string::npos) << "clients such as lv2apply refuse atom ports";

        const auto presets = info.substr (info.find ("Presets:"), info.find ("Port 0:") - info.find ("Presets:"));
        for (const auto& program : ParameterTable::factoryPrograms)
            EXPECT_NE (presets.find ("\t         " + std::string (program.name) + "\n"), std::string::npos) << program.name << "\n"
                                                                                                            << presets;
    }
}

// ---- Renders through the clients, against vorn-render --------------------------------------------

struct Setting
{
    std::string symbol, value;
};

struct RenderCase
{
    std::string name, client;
    std::size_t channels;
    std::vector<Setting> settings;
};

// vorn-render's output for the input with these settings: the VST 3, started fresh, delay kept.
std::optional<Signal> rendered (const std::string& input, const std::string& output, const std::vector<Setting>& settings)
{
    std::string command =
        quoted (VORN_RENDER) + " " + quoted (input) + " " + quoted (output) + " --bits 32 --quiet --no-pre-roll --no-latency-compensation";
    for (const auto& s : settings)
        command += s.symbol == "bypass" ? (s.value == "1" ? " --bypass" : "") : " --" + s.symbol + " " + s.value;
    const auto result = run (command);
    if (result.status != 0)
    {
        ADD_FAILURE() << command << "\n" << result.output;
        return std::nullopt;
    }
    const auto audio = readWav (output);
    return audio ? std::optional<Signal> (audio->signal) : std::nullopt;
}

// The client's command line for one render.
std::string clientCommand (const RenderCase& c, const std::string& input, const std::string& output)
{
    const auto& uri = c.channels == 1 ? monoUri : stereoUri;
    std::string command;
    if (c.client == "lv2apply")
    {
        command = "lv2apply -i " + quoted (input) + " -o " + quoted (output);
        for (const auto& s : c.settings)
            command += " -c " + s.symbol + " " + s.value;
        return command + " " + uri;
    }
    if (c.client == "ffmpeg")
    {
        // The URI's colons escaped as \\: inside the single-quoted filter.
        std::string filter = "lv2=p=";
        for (char ch : uri)
            filter += ch == ':' ? std::string ("\\\\:") : std::string (1, ch);
        for (std::size_t i = 0; i < c.settings.size(); ++i)
            filter += (i == 0 ? ":c=" : "|") + c.settings[i].symbol + "=" + c.settings[i].value;
        return "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted (input) + " -af '" + filter + "' -c:a pcm_f32le " +
               quoted (output);
    }
    // GStreamer names the element after the URI and takes booleans as true/false.
    std::string element = c.channels == 1 ? "urn-zel-audio-vorn-mono" : "urn-zel-audio-vorn";
    for (const auto& s : c.settings)
        element += " " + s.symbol + "=" + (s.symbol == "bypass" ? (s.value == "1" ? "true" : "false") : s.value);
    return "gst-launch-1.0 -q filesrc location=" + quoted (input) + " ! wavparse ! audioconvert ! " + element +
           " ! audioconvert ! wavenc ! filesink location=" + quoted (output);
}

void PrintTo (const RenderCase& c, std::ostream* out) { *out << c.client << " " << c.name; }

class Lv2Renders : public Lv2Clients, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P (Lv2Renders, EqualTheVst3OutputSampleForSample)
{
    const auto& c = GetParam();
    const auto in = input (c.channels);
    const auto clientOutput = (work() / (c.name + "-" + c.client + ".wav")).string();
    const auto referenceOutput = (work() / (c.name + "-vorn-render.wav")).string();

    const auto command = clientCommand (c, in, clientOutput);
    const auto result = run (command);
    ASSERT_EQ (result.status, 0) << command << "\n" << result.output;
    const auto client = readWav (clientOutput);
    ASSERT_TRUE (client.has_value()) << "no readable output from: " << command << "\n" << result.output;
    EXPECT_EQ (client->rate, sampleRate);

    const auto reference = rendered (in, referenceOutput, c.settings);
    ASSERT_TRUE (reference.has_value());

    // The limiter at work, not a silent or untouched file: the loud part differs from the input.
    const auto original = readWav (in);
    ASSERT_TRUE (original.has_value());
    EXPECT_TRUE (firstDifference (client->signal, original->signal).has_value()) << "the output is the input";

    const auto difference = firstDifference (client->signal, *reference);
    EXPECT_FALSE (difference.has_value()) << command << "\n" << *difference;
}

// Settings in the parameters' own units; values off the parameters' grid must be snapped as the
// VST 3 snaps them.
INSTANTIATE_TEST_SUITE_P (
    Clients, Lv2Renders,
    ::testing::Values (RenderCase { "stereo", "lv2apply", 2, { { "gain", "6" }, { "ceiling", "-1.5" }, { "release", "80" } } },
                       RenderCase { "mono", "lv2apply", 1, { { "gain", "12" }, { "ceiling", "-3" }, { "release", "200" } } },
                       RenderCase { "stereo", "ffmpeg", 2, { { "gain", "9" }, { "ceiling", "-0.3" }, { "release", "60" } } },
                       RenderCase { "mono", "ffmpeg", 1, { { "gain", "3" }, { "ceiling", "-2" }, { "release", "500" } } },
                       RenderCase { "off-grid", "ffmpeg", 2, { { "gain", "6.004" }, { "ceiling", "-1.04" }, { "release", "80.4" } } },
                       RenderCase { "bypassed", "ffmpeg", 2, { { "gain", "12" }, { "bypass", "1" } } },
                       RenderCase { "stereo", "gstreamer", 2, { { "gain", "12" }, { "ceiling", "-1" }, { "release", "100" } } },
                       RenderCase { "mono", "gstreamer", 1, { { "gain", "24" }, { "ceiling", "-12" }, { "release", "1" } } },
                       RenderCase { "bypassed", "gstreamer", 2, { { "gain", "8" }, { "bypass", "1" } } }),
    [] (const ::testing::TestParamInfo<RenderCase>& info)
    {
        std::string name = info.param.client + "_" + info.param.name;
        for (auto& ch : name)
            if (! std::isalnum (static_cast<unsigned char> (ch)))
                ch = '_';
        return name;
    });
} // namespace
