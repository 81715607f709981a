#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** The built "ZEL VORN.vst3" bundle, loaded as a DAW loads it: through the framework's VST 3
    hosting, from the bundle on disk, with no link to the plug-in's code.

    Use it on the message thread (a juce::ScopedJuceInitialiser_GUI must exist). The plug-in tells
    the host some things asynchronously (latency, parameter edits it makes itself); pumpUntil lets
    those arrive. */
class VornBundle
{
public:
    /** The bundle that the build produced next to this program. */
    static juce::File builtBundle();

    explicit VornBundle (juce::File bundleToLoad = builtBundle());

    const juce::File& getFile() const noexcept { return file; }

    /** What a host's scan of the bundle finds (read from its moduleinfo.json when present). */
    juce::OwnedArray<juce::PluginDescription> scan();

    /** The plug-in's description from a scan; the name is empty when the bundle has none. */
    juce::PluginDescription findDescription();

    /** A new instance, created as a host creates one, with a rate and block size; null on failure,
        with the host's message in error. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String& error);

    /** Runs the message loop until the condition holds or the time is up; returns the condition. */
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

private:
    juce::File file;
    juce::VST3PluginFormat format;
};
