/*
 * Finds the built bundle from a build-time path and loads it through the framework's VST 3
 * hosting. A scan yields descriptions, and createInstance uses the first one found. pumpUntil runs
 * the message loop so that the plug-in's asynchronous notices can arrive while a caller waits.
 */
#include "VornBundle.h"

#ifndef VORN_BUNDLE_BINARY_DIR
    #error "VORN_BUNDLE_BINARY_DIR must name the folder of the built bundle's binary"
#endif

juce::File VornBundle::builtBundle()
{
    // The binary sits in <bundle>/Contents/<architecture>/.
    return juce::File (VORN_BUNDLE_BINARY_DIR).getParentDirectory().getParentDirectory();
}

VornBundle::VornBundle (juce::File bundleToLoad) : file (std::move (bundleToLoad)) {}

juce::OwnedArray<juce::PluginDescription> VornBundle::scan()
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, file.getFullPathName());
    return found;
}

juce::PluginDescription VornBundle::findDescription()
{
    const auto found = scan();
    // An empty scan gives a default description, whose empty name is what createInstance treats as
    // no plug-in.
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> VornBundle::createInstance (double sampleRate, int blockSize, juce::String& error)
{
    const auto description = findDescription();
    if (description.name.isEmpty())
    {
        error = "no plug-in found in " + file.getFullPathName();
        return nullptr;
    }
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

bool VornBundle::pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);
    // The condition is checked before any pumping, so one already true returns at once. Each pass
    // runs the loop for about 5 ms, so a timeout can overrun by roughly that much.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
