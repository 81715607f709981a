// A change of settings in the middle of a file, through the one LV2 client here that allows it:
// ffmpeg's asendcmd sends the lv2 filter a new gain and ceiling at 1.5 s, and the output must equal
// the VST 3's (loaded from the built bundle through the framework's VST 3 hosting, as a DAW loads
// it) when the host changes the same parameters at the same frame, sample for sample. Both start
// fresh and keep the latency.

#include "Lv2Support.h"
#include "ParameterTable.h"
#include "VornBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#ifndef VORN_LV2_PATH
    #error "VORN_LV2_PATH must name the folder that holds the built LV2 bundle"
#endif
#ifndef VORN_LV2_WORK
    #error "VORN_LV2_WORK must name a scratch folder"
#endif

namespace
{
using namespace Lv2Test;
namespace fs = std::filesystem;

// ffmpeg hands the filter frames of this length (asetnsamples), so that the change, at a frame's
// start, falls on a known frame.
constexpr int frameLength = 1000;
constexpr int changeFrame = 72000; // 1.5 s

TEST (Lv2Automation, FfmpegChangingGainAndCeilingMidFileEqualsTheVst3ChangingThemAtTheSameFrame)
{
    setenv ("LV2_PATH", VORN_LV2_PATH, 1);
    const auto work = fs::path (VORN_LV2_WORK) / ("automation-" + std::to_string (getpid()));
    fs::create_directories (work);
    const auto input = testSignal (2);
    const auto inputFile = (work / "input.wav").string(), outputFile = (work / "ffmpeg.wav").string();
    ASSERT_TRUE (writeWav (inputFile, input));

    // The commands in a file of their own (asendcmd's f=): one interval from 1.5 s on, two commands.
    const auto commandsFile = work / "commands.txt";
    {
        std::ofstream commands (commandsFile);
        commands << "1.5 lv2 gain 12, lv2 ceiling -3;\n";
    }
    const auto command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted (inputFile) +
                         " -af 'asetnsamples=n=" + std::to_string (frameLength) + ",asendcmd=f=" + commandsFile.string() +
                         ",lv2=p=urn\\\\:zel-audio\\\\:vorn:c=gain=0|ceiling=-1|release=100' -c:a pcm_f32le " + quoted (outputFile);
    const auto result = run (command);
    ASSERT_EQ (result.status, 0) << command << "\n" << result.output;
    const auto throughFfmpeg = readWav (outputFile);
    ASSERT_TRUE (throughFfmpeg.has_value());

    // The VST 3, with gain 0 dB and ceiling -1 dBTP until the change, then gain 12 dB and ceiling
    // -3 dBTP, set as a host sets them (normalised), in host blocks of the same length.
    VornBundle bundle;
    juce::String error;
    auto instance = bundle.createInstance (sampleRate, frameLength, error);
    ASSERT_NE (instance, nullptr) << error;
    const auto parameters = instance->getParameters();
    const auto set = [&parameters] (int index, const ParameterTable::Parameter& parameter, float value)
    { parameters[index]->setValueNotifyingHost (ParameterTable::toNormalised (parameter, value)); };
    set (0, ParameterTable::gain, 0.0f);
    set (1, ParameterTable::ceiling, -1.0f);
    instance->prepareToPlay (sampleRate, frameLength);

    const int length = static_cast<int> (input[0].size());
    Signal throughVst3 (2, std::vector<float> (input[0].size()));
    juce::AudioBuffer<float> block (2, frameLength);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += frameLength)
    {
        if (start == changeFrame)
        {
            set (0, ParameterTable::gain, 12.0f);
            set (1, ParameterTable::ceiling, -3.0f);
        }
        const int n = std::min (frameLength, length - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input[static_cast<std::size_t> (ch)].data() + start, n);
        instance->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + n, throughVst3[static_cast<std::size_t> (ch)].data() + start);
    }
    instance->releaseResources();
    EXPECT_EQ (parameters[0]->getCurrentValueAsText(), "12.0 dB");

    const auto difference = firstDifference (throughFfmpeg->signal, throughVst3);
    EXPECT_FALSE (difference.has_value()) << *difference;

    // The change did reach the plug-in mid-file: before it the output passes the new ceiling (up to
    // the old one), after it the output is held under the new one.
    const auto peakFrom = [&] (int from, int to)
    {
        float peak = 0.0f;
        for (const auto& channel : throughFfmpeg->signal)
            for (int i = from; i < to; ++i)
                peak = std::max (peak, std::abs (channel[static_cast<std::size_t> (i)]));
        return peak;
    };
    const float newCeiling = std::pow (10.0f, -3.0f / 20.0f);
    EXPECT_GT (peakFrom (changeFrame - 24000, changeFrame), newCeiling);
    EXPECT_LE (peakFrom (changeFrame, length), newCeiling);
    if (! ::testing::Test::HasFailure())
        fs::remove_all (work);
}
} // namespace
