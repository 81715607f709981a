// The built bundle, loaded through the framework's VST 3 hosting exactly as a DAW loads it, and
// checked for everything a host sees of it.
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "VornBundle.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Loads a fresh instance of the built bundle through VornBundle, at 48 kHz with 512-sample blocks
// unless told otherwise. If the load fails, the loader's error text goes into the failure message
// and nullptr is returned, so every caller still asserts on the result before using it.
std::unique_ptr<juce::AudioPluginInstance> loadInstance (double sampleRate = 48000.0, int blockSize = 512)
{
    VornBundle bundle;
    juce::String error;
    auto instance = bundle.createInstance (sampleRate, blockSize, error);
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return void and cannot be used
    // in a function that returns a value.
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// The framework writes moduleinfo.json with a comma after the last entry of each object and array,
// which the VST 3 SDK's reader accepts and strict JSON does not; those commas are dropped here.
juce::String withoutTrailingCommas (const juce::String& json)
{
    juce::String result;
    // Tracks whether the scan is inside a quoted string, so that commas inside string values are
    // copied as they are.
    bool inString = false, escaped = false;
    for (int i = 0; i < json.length(); ++i)
    {
        const auto c = json[i];
        if (inString)
        {
            escaped = ! escaped && c == '\\';
            inString = escaped || c != '"';
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == ',')
        {
            // Looks past any whitespace after the comma. If the next character closes an object or
            // array, the comma alone is dropped, and the whitespace is still copied on later
            // passes. For example, "[1, 2,\n]" becomes "[1, 2\n]".
            int next = i + 1;
            while (next < json.length() && juce::CharacterFunctions::isWhitespace (json[next]))
                ++next;
            if (next < json.length() && (json[next] == '}' || json[next] == ']'))
                continue;
        }
        result << juce::String::charToString (c);
    }
    return result;
}

// A class identifier as moduleinfo.json writes it: four 32-bit words in hexadecimal, the last two
// the four-character codes, first character first.
juce::String classId (const char* firstTwoWords)
{
    // The first two words arrive as sixteen ready-written hex digits. Each character of the two
    // codes then adds its own code in upper-case hex, so 'Z' adds "5A". That gives 32 digits in
    // all, and printable characters always give two digits each.
    juce::String id (firstTwoWords);
    for (const auto* code : { "Zelq", "Vrn1" })
        for (int i = 0; i < 4; ++i)
            id << juce::String::toHexString (static_cast<int> (code[i])).toUpperCase();
    return id;
}

// Collects each parameter's current value text in the host's parameter order. Whole states can
// then be compared as one list, or joined into one string.
juce::StringArray hostTexts (juce::AudioPluginInstance& instance)
{
    juce::StringArray texts;
    for (auto* parameter : instance.getParameters())
        texts.add (parameter->getCurrentValueAsText());
    return texts;
}

juce::AudioBuffer<float> testSignal (int channels, int length)
{
    // A fixed seed, so every call returns the same samples and the two processing paths get
    // identical input.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, 0.8f * std::sin (0.031f * static_cast<float> (i * (ch + 1))) + noise (rng));
    return buffer;
}

// Feeds the signal through in blocks of blockSize, processed in place, with the same empty MIDI
// buffer each time. The last block is shorter when the length is not a multiple: 10000 samples at
// 512 leave a final block of 272.
void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // This AudioBuffer constructor refers to the signal's own channel data from offset start.
        // The processor therefore writes straight into the signal, and no copy is made.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                        juce::jmin (blockSize, signal.getNumSamples() - start));
        processor.processBlock (block, midi);
    }
}
} // namespace

//==============================================================================
TEST (Host, ScanAndLiveInstanceDescribeTheEffect)
{
    VornBundle bundle;
    // The bundle directory must exist before a scan means anything; the path is printed if it does
    // not.
    ASSERT_TRUE (bundle.getFile().isDirectory()) << bundle.getFile().getFullPathName();
    EXPECT_EQ (bundle.getFile().getFileName(), "ZEL VORN.vst3");

    const auto found = bundle.scan();
    // Exactly one plug-in description from the scan. getFirst below relies on this.
    ASSERT_EQ (found.size(), 1) << "one plug-in in the bundle";

    juce::String error;
    auto instance = bundle.createInstance (48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    const auto live = instance->getPluginDescription();

    // Runs the same checks over the scanned description and the live one, with SCOPED_TRACE naming
    // which of the two failed.
    for (const auto* description : { static_cast<const juce::PluginDescription*> (found.getFirst()), &live })
    {
        SCOPED_TRACE (description == &live ? "live instance" : "scan");
        EXPECT_EQ (description->name, "ZEL VORN");
        EXPECT_EQ (description->descriptiveName, "ZEL VORN");
        EXPECT_EQ (description->manufacturerName, "ZEL Audio");
        EXPECT_EQ (description->version, "0.1.0");
        EXPECT_EQ (description->pluginFormatName, "VST3");
        EXPECT_TRUE (description->category.contains ("Fx")) << description->category;
        EXPECT_FALSE (description->isInstrument);
    }
    // The scan identifies the plug-in by the bundle path itself, while the live instance reports a
    // file somewhere inside the bundle.
    EXPECT_EQ (found.getFirst()->fileOrIdentifier, bundle.getFile().getFullPathName());
    EXPECT_TRUE (juce::File (live.fileOrIdentifier).isAChildOf (bundle.getFile())) << live.fileOrIdentifier;
    // A scan that reads moduleinfo.json learns no channel counts; the live instance tells them.
    EXPECT_EQ (live.numInputChannels, 2);
    EXPECT_EQ (live.numOutputChannels, 2);

    EXPECT_EQ (instance->getName(), "ZEL VORN");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_FALSE (instance->supportsDoublePrecisionProcessing());
    // ASSERT, not EXPECT, because getBus (…, 0) is dereferenced below and must exist.
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
}

TEST (Host, ModuleInfoListsTheThreeClasses)
{
    // Reads the file straight from the built bundle on disk; nothing is loaded or scanned.
    const auto file = VornBundle::builtBundle().getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    const auto text = file.loadFileAsString();

    juce::var info;
    // The trailing commas have to go first, or juce::JSON::parse rejects the text.
    ASSERT_TRUE (juce::JSON::parse (withoutTrailingCommas (text), info).wasOk());

    EXPECT_EQ (info["Name"].toString(), "ZEL VORN");
    EXPECT_EQ (info["Version"].toString(), "0.1.0");
    const auto factory = info["Factory Info"];
    EXPECT_EQ (factory["Vendor"].toString(), "ZEL Audio");
    EXPECT_EQ (factory["URL"].toString(), "");
    EXPECT_EQ (factory["E-Mail"].toString(), "");
    EXPECT_TRUE (static_cast<bool> (factory["Flags"]["Unicode"]));
    EXPECT_FALSE (static_cast<bool> (factory["Flags"]["Classes Discardable"]));
    EXPECT_FALSE (static_cast<bool> (factory["Flags"]["Component Non Discardable"]));

    // Expected classes in the order the file lists them. Entries are matched by index, not looked
    // up by category.
    const struct
    {
        const char* category;
        juce::StringArray subCategories;
        juce::String cid;
    } expected[] = {
        { "Audio Module Class", { "Fx" }, classId ("ABCDEF019182FAEB") },
        { "Component Controller Class", { "Fx" }, classId ("ABCDEF011234ABCD") },
        { "Plugin Compatibility Class", {}, classId ("ABCDEF01C0DEF00D") },
    };

    const auto* classes = info["Classes"].getArray();
    ASSERT_NE (classes, nullptr);
    ASSERT_EQ (classes->size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.category);
        const auto& entry = classes->getReference (i);
        EXPECT_EQ (entry["Category"].toString(), e.category);
        EXPECT_EQ (entry["CID"].toString(), e.cid);
        EXPECT_EQ (entry["Name"].toString(), "ZEL VORN");
        EXPECT_EQ (entry["Vendor"].toString(), "ZEL Audio");
        EXPECT_EQ (entry["Version"].toString(), "0.1.0");
        EXPECT_EQ (entry["SDKVersion"].toString(), "VST 3.7.12");
        EXPECT_EQ (static_cast<int> (entry["Class Flags"]), 0);
        // Read as int64, so the value is compared without passing through a narrower type.
        EXPECT_EQ (static_cast<juce::int64> (entry["Cardinality"]), 0x7fffffff);

        juce::StringArray subCategories;
        // An entry with no "Sub Categories" array yields an empty list. That is what the
        // compatibility class is expected to give.
        if (const auto* list = entry["Sub Categories"].getArray())
            for (const auto& s : *list)
                subCategories.add (s.toString());
        EXPECT_EQ (subCategories, e.subCategories);
    }

    // The compatibility class declares no older plug-in that this one replaces.
    if (const auto* compatibility = info["Compatibility"].getArray())
    {
        // Checked only when the key is present; a file without "Compatibility" passes.
        EXPECT_TRUE (compatibility->isEmpty());
    }
}

TEST (Host, SixParametersInOrderWithNamesDefaultsAndTexts)
{
    auto instance = loadInstance();
    ASSERT_NE (instance, nullptr);
    const auto parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 6);

    // Turns the plug-in's string parameter ID into the ID the VST 3 wrapper gives the host, as a
    // String so it compares directly with getParameterID.
    const auto hostId = [] (const char* id) { return juce::String (juce::VST3ClientExtensions::convertJuceParameterId (id, true)); };
    // One row per parameter in host order. The last two rows are parameters the host sees beyond
    // the plug-in's own four, identified by fixed numeric IDs.
    const struct
    {
        juce::String hostId;
        const char* name;
        float normalisedDefault;
        const char* defaultText;
        const char* label;
        float otherValue;
        const char* otherText;
    } expected[] = {
        { hostId (Params::gainId), "Gain", 0.0f, "0.0 dB", "", 0.5f, "12.0 dB" },
        { hostId (Params::ceilingId), "Ceiling", 11.0f / 12.0f, "-1.0 dBTP", "", 1.0f, "0.0 dBTP" },
        { hostId (Params::releaseId), "Release", 0.3967f, "100", "ms", 1.0f, "1000" },
        { hostId (Params::bypassId), "Bypass", 0.0f, "Off", "", 1.0f, "On" },
        { juce::String (0x62797073), "Bypass", 0.0f, "Off", "", 1.0f, "On" },                 // 'byps', the host's bypass
        { juce::String (0x70727374), "Program", 0.0f, "Transparent", "", 1.0f, "Brickwall" }, // 'prst'
    };

    // Counts parameters shown as "Bypass". Both the plug-in's own and the host's carry that name,
    // so the expected count is 2 and the name alone cannot tell them apart.
    int namedBypass = 0;
    for (int i = 0; i < 6; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (juce::String (i) + " " + e.name);
        auto* p = parameters[i];
        // Only a HostedAudioProcessorParameter exposes getParameterID, so the cast must succeed
        // before the ID can be checked.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), e.hostId);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_NEAR (p->getDefaultValue(), e.normalisedDefault, 1e-4f);
        // A freshly loaded instance must sit at its defaults, so the current value is checked
        // against the same expected number.
        EXPECT_NEAR (p->getValue(), e.normalisedDefault, 1e-4f);
        EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);
        // Checks a second value away from the default, for example gain at 0.5 reads "12.0 dB". A
        // broken mapping cannot then pass on the default alone.
        EXPECT_EQ (p->getText (e.otherValue, 100), e.otherText);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_TRUE (p->isAutomatable());
        namedBypass += p->getName (100) == "Bypass" ? 1 : 0;
    }
    EXPECT_EQ (namedBypass, 2);
    // The host's bypass is index 4, not the plug-in's own "Bypass" at index 3.
    EXPECT_EQ (instance->getBypassParameter(), parameters[4]) << "the wrapper's bypass is the host's";
    EXPECT_EQ (parameters[5]->getNumSteps(), 5) << "one step per program";
}

TEST (Host, FiveProgramsAndSelectingOneWritesThePreset)
{
    auto instance = loadInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumPrograms(), 5);
    juce::StringArray names;
    // Names come from the plug-in's own table, so the host's program list is checked against the
    // same source.
    for (const auto& program : ParameterTable::factoryPrograms)
        names.add (program.name);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (instance->getProgramName (i), names[i]);

    // Each program's values as the host displays them; the plug-in's own bypass is switched on
    // first and no preset touches it.
    const struct
    {
        // Programs are chosen out of order, so each selection moves away from the previous one.
        // Each row gives the texts of parameters 0 to 3.
        int program;
        juce::StringArray texts;
    } selections[] = {
        { 2, { "8.0 dB", "-0.3 dBTP", "60", "On" } },  { 1, { "3.0 dB", "-1.0 dBTP", "100", "On" } },
        { 4, { "12.0 dB", "-0.1 dBTP", "40", "On" } }, { 3, { "1.0 dB", "-0.5 dBTP", "200", "On" } },
        { 0, { "0.0 dB", "-1.0 dBTP", "120", "On" } },
    };

    const auto parameters = instance->getParameters();
    // Switches the plug-in's own bypass on before any program is chosen. The fourth expected text
    // is "On" in every row, which shows that no preset resets it.
    parameters[3]->setValueNotifyingHost (1.0f);
    for (const auto& s : selections)
    {
        SCOPED_TRACE (names[s.program]);
        instance->setCurrentProgram (s.program);
        // The full expected line adds "Off" for the host's bypass and the program name as the
        // program parameter's text. Program 2, for example, gives "8.0 dB|-0.3 dBTP|60|On|Off|"
        // followed by names[2].
        const auto shown = [&]
        { return hostTexts (*instance).joinIntoString ("|") == s.texts.joinIntoString ("|") + "|Off|" + names[s.program]; };
        // The texts are polled through VornBundle::pumpUntil rather than read once. On failure,
        // the texts actually shown are printed.
        EXPECT_TRUE (VornBundle::pumpUntil (shown)) << hostTexts (*instance).joinIntoString ("|");
        EXPECT_EQ (instance->getCurrentProgram(), s.program);
    }
}

TEST (Host, AcceptsMonoAndStereoOnly)
{
    auto instance = loadInstance();
    ASSERT_NE (instance, nullptr);

    using Set = juce::AudioChannelSet;
    const struct
    {
        const char* name;
        Set input, output;
        bool accepted;
    } cases[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "stereo to 5.1", Set::stereo(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One input bus and one output bus, as the plug-in declares.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        // checkBusesLayoutSupported only asks whether a layout is accepted; the instance's layout
        // is left as it was.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
    }

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // setBusesLayout actually applies the mono layout, and the channel counts below confirm it.
    ASSERT_TRUE (instance->setBusesLayout (mono));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 1);
}

TEST (Host, ReportsTheLookaheadAsLatencyAtEachRate)
{
    auto instance = loadInstance();
    ASSERT_NE (instance, nullptr);
    // Each expected latency is 0.002 of the rate, rounded down. For example, 44100 × 0.002 = 88.2
    // gives 88, and 96000 gives 192.
    const struct
    {
        double rate;
        int latency;
    } cases[] = { { 44100.0, 88 }, { 48000.0, 96 }, { 96000.0, 192 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        instance->prepareToPlay (c.rate, 512);
        // The reported latency is polled until it matches. releaseResources follows so that the
        // next rate starts from a released instance.
        EXPECT_TRUE (VornBundle::pumpUntil ([&] { return instance->getLatencySamples() == c.latency; })) << instance->getLatencySamples();
        instance->releaseResources();
    }
}

// The state goes out through the host and into a second instance: every parameter comes back,
// and the host's bypass and the plug-in's "bypass" travel separately.
TEST (Host, StateRestoresEveryParameterAndBothBypassesSeparately)
{
    // Each bypass alone and then both together, so that a restore mixing up the two would show in
    // at least one case.
    const struct
    {
        const char* name;
        float hostBypass, pluginBypass;
    } cases[] = { { "host bypass on", 1.0f, 0.0f }, { "plug-in bypass on", 0.0f, 1.0f }, { "both on", 1.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto source = loadInstance();
        auto restored = loadInstance();
        ASSERT_TRUE (source != nullptr && restored != nullptr);

        // Values on the parameters' steps, so that the host's view and the plug-in's agree.
        VornProcessor reference;
        // Converts a plain value through the plug-in's own parameter range, so gain of 6 dB lands
        // on the same normalised value the wrapped instance uses.
        const auto normalised = [&] (const char* id, float value) { return reference.apvts.getParameter (id)->convertTo0to1 (value); };
        const auto parameters = source->getParameters();
        // Sets parameters 0 to 4 only; the program parameter at index 5 keeps its default and is
        // still compared after the restore.
        const float values[] = { normalised (Params::gainId, 6.0f), normalised (Params::ceilingId, -6.0f),
                                 normalised (Params::releaseId, 250.0f), c.pluginBypass, c.hostBypass };
        for (int i = 0; i < 5; ++i)
            parameters[i]->setValueNotifyingHost (values[i]);

        juce::MemoryBlock state;
        source->getStateInformation (state);
        // The second instance receives only the saved bytes, so everything it shows must come
        // through the state.
        restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        const auto restoredParameters = restored->getParameters();
        for (int i = 0; i < 6; ++i)
        {
            SCOPED_TRACE (parameters[i]->getName (100));
            // Exact equality, not within a tolerance: the restore must reproduce the normalised
            // values bit for bit.
            EXPECT_EQ (restoredParameters[i]->getValue(), parameters[i]->getValue());
        }
        EXPECT_EQ (restoredParameters[3]->getValue(), c.pluginBypass);
        EXPECT_EQ (restoredParameters[4]->getValue(), c.hostBypass);
        // Compares the whole list of displayed texts. The next lines then pin the three values set
        // above to their expected readings.
        EXPECT_EQ (hostTexts (*restored), hostTexts (*source));
        EXPECT_EQ (hostTexts (*restored)[0], "6.0 dB");
        EXPECT_EQ (hostTexts (*restored)[1], "-6.0 dBTP");
        EXPECT_EQ (hostTexts (*restored)[2], "250");
    }
}

// The same input through the bundle in a host and through the processor in this program, with
// the same settings, gives the same samples, bit for bit.
TEST (Host, AudioThroughTheHostMatchesTheProcessor)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    auto instance = loadInstance (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    VornProcessor processor;

    const float normalised[] = { 0.25f, 0.875f, 0.2f }; // gain 6 dB, ceiling -1.5 dBTP, release by the skew
    const auto hosted = instance->getParameters();
    for (int i = 0; i < 3; ++i)
    {
        hosted[i]->setValueNotifyingHost (normalised[i]);
        // The same normalised values go to the first three parameters of the local processor, so
        // both paths run with identical settings.
        processor.getParameters()[i]->setValueNotifyingHost (normalised[i]);
    }
    ASSERT_EQ (hosted[0]->getCurrentValueAsText(), "6.0 dB");

    instance->prepareToPlay (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // Twenty blocks, 10240 samples per channel. Each path gets its own copy of the same input.
    const auto input = testSignal (2, 20 * blockSize);
    auto throughHost = input, throughProcessor = input;
    process (*instance, throughHost, blockSize);
    process (processor, throughProcessor, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (throughHost.getSample (ch, i), throughProcessor.getSample (ch, i)) << ch << " " << i;

    // The limiter did work: the gained signal crosses the ceiling and the output stays under it.
    const float ceiling = std::pow (10.0f, -1.5f / 20.0f);
    // A 6 dB gain is close to doubling the level, and the input peaks above 0.5, so the gained
    // signal exceeds the ceiling of about 0.841.
    EXPECT_GT (input.getMagnitude (0, input.getNumSamples()) * 2.0f, ceiling);
    EXPECT_LE (throughHost.getMagnitude (0, input.getNumSamples()), ceiling);
    // The gain reduction is read from the local processor's meter, which is reachable directly;
    // the hosted instance was shown above to produce the same samples.
    EXPECT_GT (processor.levels.gainReductionDb.load(), 0.5f);

    // With the host's own bypass engaged the input passes untouched and undelayed.
    hosted[4]->setValueNotifyingHost (1.0f);
    // The hosted instance goes on from its current state with only the host bypass changed.
    // Comparing sample for sample with the input shows that no lookahead delay is applied.
    auto bypassed = input;
    process (*instance, bypassed, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (bypassed.getSample (ch, i), input.getSample (ch, i)) << ch << " " << i;
}
