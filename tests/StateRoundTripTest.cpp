// States found by the state fuzz target, kept as regression tests with the smallest bytes that
// showed each fault.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
float rawValue (VornProcessor& processor, const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
} // namespace

// "PARAMETERS" holding the child PARAM gain = 5 and a second child whose type is the lone byte 0x80,
// which is not UTF-8. The framework's reader decodes that type by swallowing the bytes after it, so
// the tree it built was saved in a form that read back differently: loading the saved state reset
// the gain to 0 dB. Such bytes are now refused as unreadable, like any other broken state.
TEST (StateRoundTrip, TextThatIsNotUtf8IsRefusedSoThatNoSavedStateLosesSettings)
{
    const unsigned char bytes[] = { 0x50, 0x41, 0x52, 0x41, 0x4d, 0x45, 0x54, 0x45, 0x52, 0x53, 0x00, 0x00, 0x01, 0x02,
                                    0x50, 0x41, 0x52, 0x41, 0x4d, 0x00, 0x01, 0x02, 0x69, 0x64, 0x00, 0x01, 0x06, 0x05,
                                    0x67, 0x61, 0x69, 0x6e, 0x00, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x00, 0x01, 0x09, 0x04,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00 };

    VornProcessor processor;
    processor.apvts.getParameter (Params::gainId)
        ->setValueNotifyingHost (processor.apvts.getParameter (Params::gainId)->convertTo0to1 (3.0f));
    processor.setStateInformation (bytes, static_cast<int> (sizeof (bytes)));
    EXPECT_EQ (rawValue (processor, Params::gainId), 3.0f); // refused: nothing changed

    // Whatever the processor holds now saves and reloads to the same settings.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    VornProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    for (const char* id : { Params::gainId, Params::ceilingId, Params::releaseId, Params::bypassId })
        EXPECT_EQ (rawValue (reloaded, id), rawValue (processor, id)) << id;

    // The same tree with the child's type in proper UTF-8 (U+0080) loads, and keeps the gain.
    const unsigned char valid[] = { 0x50, 0x41, 0x52, 0x41, 0x4d, 0x45, 0x54, 0x45, 0x52, 0x53, 0x00, 0x00, 0x01, 0x02,
                                    0x50, 0x41, 0x52, 0x41, 0x4d, 0x00, 0x01, 0x02, 0x69, 0x64, 0x00, 0x01, 0x06, 0x05,
                                    0x67, 0x61, 0x69, 0x6e, 0x00, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x00, 0x01, 0x09, 0x04,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x40, 0x00, 0xc2, 0x80, 0x00, 0x00, 0x00 };
    VornProcessor other;
    other.setStateInformation (valid, static_cast<int> (sizeof (valid)));
    EXPECT_EQ (rawValue (other, Params::gainId), 5.0f);
    juce::MemoryBlock savedAgain;
    other.getStateInformation (savedAgain);
    VornProcessor reloadedAgain;
    reloadedAgain.setStateInformation (savedAgain.getData(), static_cast<int> (savedAgain.getSize()));
    EXPECT_EQ (rawValue (reloadedAgain, Params::gainId), 5.0f);
}
