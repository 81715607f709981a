/*
 * Tests VornProcessor's factory programs, its saved state, the bus layouts it accepts and its
 * fixed identity answers. The helpers read and write the four parameters in one fixed order,
 * capture state bytes through getStateInformation and parse them back into a ValueTree. Program
 * tests check that selecting a program writes three values as ordinary parameter edits and keeps
 * the index rules. State tests compare saved bytes with streams built by StateBytes, then check
 * round trips, child order and that unknown content is kept. HostListener records what the
 * processor reports to a host while a program is selected or a state is loaded.
 */
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "ProcessorTesting.h"
#include "StateBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <limits>

namespace
{
// This order must match the Values order, because valuesOf and setValues index both arrays by the
// same position; reordering one means reordering the other and every Values literal in the tests.
const char* const parameterIds[] = { Params::gainId, Params::ceilingId, Params::releaseId, Params::bypassId };

using Values = std::array<float, 4>; // gain, ceiling, release, bypass

// The value the parameter holds after being set to `value` (snapped to its step).
float snapped (VornProcessor& processor, const char* id, float value)
{
    // The value goes to the normalised form and back, which applies the range and its step, so
    // tests can compare it with EXPECT_EQ instead of a tolerance.
    auto* p = processor.apvts.getParameter (id);
    return p->convertFrom0to1 (p->convertTo0to1 (value));
}

Values valuesOf (VornProcessor& processor)
{
    Values values {};
    // Reads the raw atomic values, which are in the parameters' own units such as dB and ms, not
    // in the normalised 0 to 1 form.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = processor.apvts.getRawParameterValue (parameterIds[i])->load();
    return values;
}

void setValues (VornProcessor& processor, const Values& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        setParameter (processor, parameterIds[i], values[i]);
}

// Copies the block into a vector so that gtest can compare the state byte by byte and print any
// difference.
std::vector<unsigned char> saveState (VornProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* begin = static_cast<const unsigned char*> (block.getData());
    return { begin, begin + block.getSize() };
}

void loadState (VornProcessor& processor, const std::vector<unsigned char>& bytes)
{
    // The size is narrowed to int because setStateInformation takes an int length.
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

juce::ValueTree parse (const std::vector<unsigned char>& bytes) { return juce::ValueTree::readFromData (bytes.data(), bytes.size()); }

juce::StringArray childIds (const juce::ValueTree& tree)
{
    juce::StringArray ids;
    // A child without an "id" property adds an empty string, as the EDITOR child shows in the
    // unknown-content test.
    for (const auto& child : tree)
        ids.add (child.getProperty ("id").toString());
    return ids;
}

/** Records what the processor tells the host. */
struct HostListener final : juce::AudioProcessorListener
{
    // Stores each changed parameter's index in the order reported, so tests can check both which
    // parameters changed and the order.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Counts only notices with programChanged set; any other change notice is ignored.
        programChanges += details.programChanged ? 1 : 0;
    }
    // Begin and end add to the same counter, so a total of zero means that neither was sent.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<int> changed;
    int programChanges = 0;
    int gestures = 0;
};
} // namespace

//==============================================================================
TEST (Programs, FiveFactoryPresetsInProgramOrder)
{
    // ParameterTable::factoryPrograms holds the expected name, gain, ceiling and release for each
    // program index.
    const auto& expected = ParameterTable::factoryPrograms;
    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (presets.size(), 5u);
    // Compares addresses, so each call to getFactoryPresets must return the same object.
    EXPECT_EQ (&presets, &Presets::getFactoryPresets()) << "one list for the whole process";

    for (int index = 0; index < 5; ++index)
    {
        const auto& e = expected[index];
        SCOPED_TRACE (e.name);
        const auto& preset = presets[static_cast<std::size_t> (index)];
        EXPECT_EQ (preset.name, e.name);
        // Each preset holds exactly gain, ceiling and release in that order; bypass is never part
        // of a preset.
        ASSERT_EQ (preset.values.size(), 3u);
        EXPECT_EQ (preset.values[0], std::make_pair (juce::String (Params::gainId), e.gainDb));
        EXPECT_EQ (preset.values[1], std::make_pair (juce::String (Params::ceilingId), e.ceilingDb));
        EXPECT_EQ (preset.values[2], std::make_pair (juce::String (Params::releaseId), e.releaseMs));

        // Selecting the program writes the three values and leaves the plug-in's bypass alone.
        VornProcessor processor;
        // Bypass is turned on before selection, so the check on values[3] shows that selecting a
        // program does not reset it.
        setParameter (processor, Params::bypassId, 1.0f);
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), index);
        EXPECT_EQ (processor.getProgramName (index), e.name);
        const Values values = valuesOf (processor);
        // Expected values go through snapped because the parameter stores the preset value only
        // after snapping it to its step.
        EXPECT_EQ (values[0], snapped (processor, Params::gainId, e.gainDb));
        EXPECT_EQ (values[1], snapped (processor, Params::ceilingId, e.ceilingDb));
        EXPECT_EQ (values[2], snapped (processor, Params::releaseId, e.releaseMs));
        EXPECT_EQ (values[3], 1.0f);
    }

    // The worked example: "Loud Master" is 8 dB into a ceiling of -0.3 dBTP, released in 60 ms.
    VornProcessor processor;
    processor.setCurrentProgram (2);
    // 8 and 60 come back exactly, so EXPECT_EQ is used; -0.3 has no exact float form, so the
    // ceiling is compared with a tolerance.
    EXPECT_EQ (valuesOf (processor)[0], 8.0f);
    EXPECT_NEAR (valuesOf (processor)[1], -0.3f, 1e-6f);
    EXPECT_EQ (valuesOf (processor)[2], 60.0f);
    EXPECT_EQ (processor.apvts.getParameter (Params::ceilingId)->getCurrentValueAsText(), "-0.3 dBTP");
}

TEST (Programs, NewProcessorReportsProgramZeroWithTheParameterDefaults)
{
    VornProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // The defaults are gain 0, ceiling -1, release 100 and bypass off. The processor reports
    // program 0, but none of program 0's values has been written.
    EXPECT_EQ (valuesOf (processor), (Values { 0.0f, -1.0f, 100.0f, 0.0f })) << "Transparent's 120 ms is not applied";
}

TEST (Programs, OutOfRangeIndicesChangeNothingAndHaveNoName)
{
    VornProcessor processor;
    // Program 3 is selected and then gain is edited, so an out-of-range selection that applied any
    // preset would show as a change in values.
    processor.setCurrentProgram (3);
    setParameter (processor, Params::gainId, 5.0f);
    const auto before = valuesOf (processor);

    // Covers indices just past the end, a negative index and both int extremes, so a bounds check
    // that overflows would fail here.
    for (int index : { 5, -1, 6, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE (index);
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 3);
        EXPECT_EQ (valuesOf (processor), before);
        EXPECT_EQ (processor.getProgramName (index), juce::String());
    }
    // The valid ends of the range still return their names after all the rejected calls.
    EXPECT_EQ (processor.getProgramName (4), "Brickwall");
    EXPECT_EQ (processor.getProgramName (0), "Transparent");
}

TEST (Programs, NamesCannotBeChanged)
{
    VornProcessor processor;
    processor.changeProgramName (0, "Mine");
    // Renaming is ignored for a valid index and for an invalid one, and neither call changes the
    // program count.
    processor.changeProgramName (7, "Other");
    EXPECT_EQ (processor.getProgramName (0), "Transparent");
    EXPECT_EQ (processor.getNumPrograms(), 5);
}

TEST (Programs, SelectingTheCurrentProgramAgainRestoresItsValues)
{
    VornProcessor processor;
    processor.setCurrentProgram (1);
    setParameter (processor, Params::gainId, 17.0f);
    setParameter (processor, Params::ceilingId, -6.0f);
    setParameter (processor, Params::releaseId, 500.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 1) << "edits do not move the program index";

    // Selecting the current index again writes program 1's values again (3, -1, 100) over the
    // edits; bypass stays at 0.
    processor.setCurrentProgram (1);
    EXPECT_EQ (valuesOf (processor), (Values { 3.0f, -1.0f, 100.0f, 0.0f }));
}

// The values reach the host as ordinary parameter edits: no gesture around them and no
// program-change notice.
TEST (Programs, SelectionTellsTheHostOfEachValueOnly)
{
    VornProcessor processor;
    HostListener host;
    // The listener is attached only around the selection, so it records nothing from construction
    // or from removal.
    processor.addListener (&host);
    processor.setCurrentProgram (4);
    processor.removeListener (&host);

    // Exactly three parameter changes are reported, with indices 0, 1 and 2 in that order.
    EXPECT_EQ (host.changed, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (host.gestures, 0);
    EXPECT_EQ (host.programChanges, 0);
}

//==============================================================================
// The stored bytes, written out by hand: a "PARAMETERS" tree without properties and four
// "PARAM" children in identifier order, each with "id" then "value" as a double.
TEST (State, DefaultStateIsTheValueTreeStreamInIdentifierOrder)
{
    VornProcessor processor;
    // The first count(0) is the root's property count and count(4) is its child count; the params
    // follow in the order the stream holds them.
    const auto expected = StateBytes()
                              .text ("PARAMETERS")
                              .count (0)
                              .count (4)
                              .param (Params::bypassId, 0.0)
                              .param (Params::ceilingId, -1.0)
                              .param (Params::gainId, 0.0)
                              .param (Params::releaseId, 100.0)
                              .bytes;
    EXPECT_EQ (saveState (processor), expected);

    // Whatever the block held before is replaced, not appended to.
    juce::MemoryBlock block (4096, true);
    block.fillWith (0xab);
    processor.getStateInformation (block);
    ASSERT_EQ (block.getSize(), expected.size());
    EXPECT_EQ (std::memcmp (block.getData(), expected.data(), expected.size()), 0);
}

// Each stored double is the parameter's 32-bit value widened, not the nearest double to a
// decimal: a ceiling at -0.3 is stored as -0.30000001192... or another float near it, never as
// -0.29999999999999999.
TEST (State, StoresEachFloatValueExactlyAsADouble)
{
    VornProcessor processor;
    // -0.3f has no exact float form, so the stored ceiling is the nearest float, not -0.3.
    setValues (processor, { 8.0f, -0.3f, 60.0f, 1.0f });
    const auto values = valuesOf (processor);

    const auto expected = StateBytes()
                              .text ("PARAMETERS")
                              .count (0)
                              .count (4)
                              .param (Params::bypassId, 1.0)
                              .param (Params::ceilingId, static_cast<double> (values[1]))
                              .param (Params::gainId, 8.0)
                              .param (Params::releaseId, 60.0)
                              .bytes;
    const auto saved = saveState (processor);
    EXPECT_EQ (saved, expected);

    const auto ceiling = parse (saved).getChildWithProperty ("id", Params::ceilingId).getProperty ("value");
    ASSERT_TRUE (ceiling.isDouble());
    // The double is unchanged by a round trip through float, which holds only if it is a widened
    // float.
    EXPECT_EQ (static_cast<double> (ceiling), static_cast<double> (static_cast<float> (static_cast<double> (ceiling))));
    EXPECT_NE (static_cast<double> (ceiling), -0.3);
    EXPECT_NEAR (static_cast<double> (ceiling), -0.3, 1e-6);
}

TEST (State, RoundTripsGiveTheSameValuesAndTheSameBytes)
{
    const Values cases[] = {
        { 0.0f, -1.0f, 100.0f, 0.0f },  // defaults
        { 8.0f, -0.3f, 60.0f, 1.0f },   // the worked example, bypass on
        { 3.57f, -12.0f, 1.0f, 0.0f },  // a gain between display steps, both range ends
        { 24.0f, 0.0f, 1000.0f, 1.0f }, // the other range ends
        { 0.01f, -0.1f, 177.0f, 0.0f },
    };
    // Holds the default values; each case counts its differences from these.
    VornProcessor fresh;
    for (const auto& values : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (values));
        VornProcessor source;
        setValues (source, values);
        const auto saved = saveState (source);

        VornProcessor restored;
        HostListener host;
        restored.addListener (&host);
        // The listener records only what the load itself reports.
        loadState (restored, saved);
        restored.removeListener (&host);

        EXPECT_EQ (valuesOf (restored), valuesOf (source));
        // The restored processor saves exactly the same bytes, so loading followed by saving loses
        // nothing.
        EXPECT_EQ (saveState (restored), saved);
        EXPECT_EQ (saveState (source), saved) << "saving changes nothing";

        // Only the values that differ from the new processor's are reported to the host.
        int differing = 0;
        // Counts parameters whose value differs from the default. For the defaults case the count
        // is 0; for { 8, -0.3, 60, 1 } it is 4; for { 3.57, -12, 1, 0 } it is 3, since bypass
        // matches.
        for (std::size_t i = 0; i < 4; ++i)
            differing += valuesOf (source)[i] != valuesOf (fresh)[i] ? 1 : 0;
        EXPECT_EQ (static_cast<int> (host.changed.size()), differing);
    }
}

TEST (State, LoadedChildOrderIsKeptAndAMissingChildIsAppended)
{
    VornProcessor processor;
    // Release is set to 250 before the load, and the loaded state has no release child, so the
    // test can show the value is kept.
    setParameter (processor, Params::releaseId, 250.0f);

    const auto state = StateBytes()
                           .text ("PARAMETERS")
                           .count (0)
                           .count (3)
                           .param (Params::gainId, 6.0)
                           .param (Params::bypassId, 1.0)
                           .param (Params::ceilingId, -2.5)
                           .bytes;
    loadState (processor, state);

    // Gain, ceiling and bypass take the loaded values, and release keeps 250 because no child
    // named it.
    EXPECT_EQ (valuesOf (processor), (Values { 6.0f, -2.5f, 250.0f, 1.0f })) << "release keeps its value";
    const auto saved = parse (saveState (processor));
    // The saved children keep the loaded order, and the missing release child is appended at the
    // end.
    EXPECT_EQ (childIds (saved), juce::StringArray ({ Params::gainId, Params::bypassId, Params::ceilingId, Params::releaseId }));
    EXPECT_EQ (static_cast<double> (saved.getChild (3).getProperty ("value")), 250.0);
}

// Content the plug-in does not know survives a load and the next save: children naming no
// parameter, children of other types, properties on the root, and the root's own type.
TEST (State, UnknownContentAndTheRootTypeAreKept)
{
    // The root type is not PARAMETERS; the load still reads the PARAM children under it.
    juce::ValueTree tree ("LEGACY_SETTINGS");
    tree.setProperty ("format", 7, nullptr);
    for (const auto* id : { Params::releaseId, "drive", Params::ceilingId, Params::gainId, Params::bypassId })
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", 2.0 } }), nullptr);
    // This child has no "id", so childIds gives an empty string for it.
    tree.appendChild (juce::ValueTree ("EDITOR", { { "width", 720 } }), nullptr);
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);

    VornProcessor processor;
    processor.setStateInformation (stream.getData(), static_cast<int> (stream.getDataSize()));
    // Ceiling 2 is clamped to 0, and bypass reads 2.0 as 1.
    EXPECT_EQ (valuesOf (processor), (Values { 2.0f, 0.0f, 2.0f, 1.0f })) << "2 dBTP clamped to 0";

    const auto saved = parse (saveState (processor));
    EXPECT_EQ (saved.getType().toString(), "LEGACY_SETTINGS");
    EXPECT_EQ (static_cast<int> (saved.getProperty ("format")), 7);
    // The unknown "drive" child and the EDITOR child stay in their loaded positions.
    EXPECT_EQ (childIds (saved),
               juce::StringArray ({ Params::releaseId, "drive", Params::ceilingId, Params::gainId, Params::bypassId, "" }));
    EXPECT_EQ (static_cast<double> (saved.getChild (1).getProperty ("value")), 2.0);
    EXPECT_EQ (static_cast<int> (saved.getChild (5).getProperty ("width")), 720);
    // The ceiling child at index 2 is written back with the clamped value, not the loaded 2.0.
    EXPECT_EQ (static_cast<double> (saved.getChild (2).getProperty ("value")), 0.0) << "the clamped value is saved";
}

TEST (State, LoadingLeavesTheCurrentProgram)
{
    VornProcessor source;
    setValues (source, { 9.0f, -4.0f, 333.0f, 0.0f });
    const auto saved = saveState (source);

    VornProcessor processor;
    // Program 3 is selected before the load, so the test shows that loading does not touch the
    // program index.
    processor.setCurrentProgram (3);
    loadState (processor, saved);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_EQ (valuesOf (processor), (Values { 9.0f, -4.0f, 333.0f, 0.0f }));

    // The program index is not part of the state either.
    VornProcessor fresh;
    // The saved state of a processor on program 3 gives a new processor program 0, so no program
    // index is stored.
    loadState (fresh, saveState (processor));
    EXPECT_EQ (fresh.getCurrentProgram(), 0);
}

//==============================================================================
TEST (Layouts, OnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    // Each case gives the bus sets for one layout and whether isBusesLayoutSupported must accept
    // it.
    const struct
    {
        const char* name;
        std::vector<Set> inputs, outputs;
        bool accepted;
    } cases[] = {
        { "mono to mono", { Set::mono() }, { Set::mono() }, true },
        { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono to stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo to mono", { Set::stereo() }, { Set::mono() }, false },
        { "disabled input to stereo", { Set::disabled() }, { Set::stereo() }, false },
        { "stereo to disabled output", { Set::stereo() }, { Set::disabled() }, false },
        { "5.1 to 5.1", { Set::create5point1() }, { Set::create5point1() }, false },
        { "LCR to LCR", { Set::createLCR() }, { Set::createLCR() }, false },
        { "two discrete to two discrete", { Set::discreteChannels (2) }, { Set::discreteChannels (2) }, false },
        { "no buses", {}, {}, false },
        { "stereo to nothing", { Set::stereo() }, {}, false },
    };

    VornProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from an empty layout, so "no buses" has no input bus and no output bus.
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& set : c.inputs)
            layout.inputBuses.add (set);
        for (const auto& set : c.outputs)
            layout.outputBuses.add (set);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);
    }

    // Through the framework's own check, as a host's layout request goes.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // setBusesLayout goes through the framework's checks before it applies the layout; after a
    // mono layout is accepted, the processor has one output channel.
    EXPECT_TRUE (processor.setBusesLayout (mono));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

TEST (Identity, NameMidiTailAndEditorAnswers)
{
    VornProcessor processor;
    EXPECT_EQ (processor.getName(), "ZEL VORN");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // Bypass exists only as an ordinary parameter; no parameter is given to the host as the
    // processor's bypass parameter.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}
