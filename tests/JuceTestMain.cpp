#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Tests that touch the framework run with its message manager in place, as inside a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
