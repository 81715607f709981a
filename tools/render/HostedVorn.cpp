#include "HostedVorn.h"

#include "Options.h"
#include "ParameterTable.h"
#include "VornBundle.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace
{
std::mutex queueLock;
std::vector<std::function<void()>> queuedWork;
} // namespace

void runOnMessageThread (const std::function<void()>& work)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        work();
        return;
    }

    juce::WaitableEvent done;
    std::exception_ptr error;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        queuedWork.push_back (
            [&]
            {
                try
                {
                    work();
                }
                catch (...)
                {
                    error = std::current_exception();
                }
                done.signal();
            });
    }
    done.wait();
    if (error)
        std::rethrow_exception (error);
}

void runQueuedWork()
{
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        work.swap (queuedWork);
    }
    for (auto& item : work)
        item();
}

namespace
{
// The leading number of a parameter's display text, e.g. -12.0 from "-12.0 dBTP".
double numberInText (const juce::String& text) { return text.initialSectionContainingOnly ("0123456789+-.").getDoubleValue(); }

juce::String describe (const juce::File& file) { return file.getFullPathName().quoted(); }

// How long the message loop runs for the plug-in's report of a preset's values to arrive.
constexpr int presetSettleMs = 100;
} // namespace

HostedVorn::HostedVorn (const juce::File& bundleFile, int channels, double rate, int blockFrames) :
    numChannels (channels), sampleRate (rate), blockSize (blockFrames)
{
    runOnMessageThread (
        [&]
        {
            if (! bundleFile.exists())
                throw Failure { "the plug-in bundle " + describe (bundleFile) + " does not exist (build it, or give --plugin)." };
            VornBundle bundle (bundleFile);
            if (bundle.scan().isEmpty())
                throw Failure { describe (bundleFile) + " is not a loadable VST 3 plug-in." };
            juce::String error;
            plugin = bundle.createInstance (sampleRate, blockSize, error);
            if (plugin == nullptr)
                throw Failure { "the plug-in could not be started: " + error };

            const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            if (! plugin->setBusesLayout (layout))
                throw Failure { "the plug-in refused a " + set.getDescription() + " layout." };
            plugin->setNonRealtime (true);

            // The latency is known once the plug-in has been prepared for the rate.
            prepareAfresh();
            plugin->releaseResources();
        });
}

HostedVorn::~HostedVorn()
{
    runOnMessageThread ([&] { plugin.reset(); });
}

juce::AudioProcessorParameter& HostedVorn::parameter (const juce::String& name) const
{
    // The host lists the plug-in's own "Bypass" and its own host bypass under the same name.
    for (auto* candidate : plugin->getParameters())
        if (candidate->getName (100) == name && candidate != plugin->getBypassParameter())
            return *candidate;
    throw Failure { "the plug-in has no parameter " + name.quoted() + "." };
}

juce::StringArray HostedVorn::presetNames() const
{
    juce::StringArray names;
    runOnMessageThread (
        [&]
        {
            for (int i = 0; i < plugin->getNumPrograms(); ++i)
                names.add (plugin->getProgramName (i));
        });
    return names;
}

void HostedVorn::applyPreset (const juce::String& name)
{
    const auto names = presetNames();
    const int index = names.indexOf (name);
    if (index < 0)
    {
        juce::StringArray quoted;
        for (const auto& n : names)
            quoted.add (n.quoted());
        throw Failure { "unknown preset " + name.quoted() + "; the presets are " + quoted.joinIntoString (", ") + "." };
    }

    runOnMessageThread (
        [&]
        {
            plugin->setCurrentProgram (index);
            // The program reaches the plug-in with its next block, and the plug-in tells the host
            // the preset's values through the message loop. Both are let through before any setting
            // is applied over them, so that no late preset value can overwrite one. Every render
            // prepares the plug-in afresh.
            prepareAfresh();
            block.setSize (numChannels, 1);
            for (int round = 0; round < 2; ++round)
            {
                block.clear();
                plugin->processBlock (block, midi);
                VornBundle::pumpUntil ([] { return false; }, presetSettleMs);
            }
            plugin->releaseResources();
        });
}

void HostedVorn::applySetting (const juce::String& parameterName, const juce::String& option, double value, const juce::String& text)
{
    runOnMessageThread (
        [&]
        {
            auto& target = parameter (parameterName);

            // The range, in the parameter's own units, as the plug-in itself displays its ends.
            const auto lowest = target.getText (0.0f, 1024), highest = target.getText (1.0f, 1024);
            const double minimum = numberInText (lowest), maximum = numberInText (highest);
            auto unit = highest.fromFirstOccurrenceOf (" ", false, false);
            if (unit.isEmpty())
                unit = target.getLabel();

            // A value that rounds to an end of the range at the parameter's displayed precision is in it.
            const double slack = 1.0e-9 * std::max (1.0, std::abs (maximum - minimum));
            if (value < minimum - slack || value > maximum + slack)
                throw Failure { option + " " + text + " is outside the range of " + parameterName + ", " +
                                lowest.upToFirstOccurrenceOf (" ", false, false) + " to " +
                                highest.upToFirstOccurrenceOf (" ", false, false) + " " + unit + "." };

            target.setValueNotifyingHost (target.getValueForText (juce::String (value, 6)));
        });
}

void HostedVorn::setBypass (bool shouldBypass)
{
    runOnMessageThread ([&] { parameter (ParameterTable::bypass.name).setValueNotifyingHost (shouldBypass ? 1.0f : 0.0f); });
    bypassed = shouldBypass;
}

double HostedVorn::currentValue (const juce::String& parameterName) const
{
    double value = 0.0;
    runOnMessageThread (
        [&]
        {
            auto& target = parameter (parameterName);
            if (parameterName == ParameterTable::release.name) // a skewed range, shown in whole milliseconds
            {
                value = numberInText (target.getCurrentValueAsText());
                return;
            }
            const double minimum = numberInText (target.getText (0.0f, 1024)), maximum = numberInText (target.getText (1.0f, 1024));
            value = minimum + static_cast<double> (target.getValue()) * (maximum - minimum);
        });
    return value;
}

juce::String HostedVorn::currentText (const juce::String& parameterName) const
{
    juce::String text;
    runOnMessageThread (
        [&]
        {
            auto& target = parameter (parameterName);
            text = target.getCurrentValueAsText();
            if (target.getLabel().isNotEmpty())
                text << " " << target.getLabel();
        });
    return text;
}

void HostedVorn::prepareAfresh()
{
    // The host skips a prepare at an unchanged rate and block size while the plug-in is active;
    // releasing it first makes every render start from the plug-in's prepared state.
    plugin->releaseResources();
    plugin->prepareToPlay (sampleRate, blockSize);
    latency = plugin->getLatencySamples();
}

float HostedVorn::trimGainFor (double trimDb) { return trimDb == 0.0 ? 1.0f : static_cast<float> (std::pow (10.0, trimDb / 20.0)); }

bool HostedVorn::render (const Source& source, juce::int64 expectedLength, float trimGain, bool compensateDelay, const Sink& sink,
                         const std::function<bool (double)>& keepGoing)
{
    runOnMessageThread ([&] { prepareAfresh(); });

    auto processSilence = [&] (int frames)
    {
        block.setSize (numChannels, frames, false, false, true);
        block.clear();
        plugin->processBlock (block, midi);
    };

    // The pre-roll: the input gain comes to rest at its setting while nothing is heard.
    for (int done = 0; preRoll && done < preRollFrames; done += blockSize)
        processSilence (std::min (blockSize, preRollFrames - done));

    // The input's length is known for certain once the source has given less than was asked for.
    // The blocks are cut from the start of the input as if its whole length were known from the
    // start: blockSize frames each, the last one shorter.
    inputBlock.setSize (numChannels, blockSize, false, false, true);
    std::optional<juce::int64> length;
    const int skip = compensateDelay ? outputDelay() : 0;
    const double progressTotal = static_cast<double> (std::max<juce::int64> (1, expectedLength + skip));
    bool completed = true;
    for (juce::int64 position = 0; ! length || position < *length + skip; position += blockSize)
    {
        int fromInput = 0;
        if (! length)
        {
            fromInput = source (inputBlock, blockSize);
            if (fromInput < blockSize)
            {
                length = position + fromInput;
                if (position >= *length + skip)
                    break;
            }
        }
        const int n = static_cast<int> (length ? std::min<juce::int64> (blockSize, *length + skip - position) : blockSize);
        block.setSize (numChannels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < numChannels && fromInput > 0; ++ch)
        {
            block.copyFrom (ch, 0, inputBlock, ch, 0, fromInput);
            if (trimGain != 1.0f)
                block.applyGain (ch, 0, fromInput, trimGain);
        }

        plugin->processBlock (block, midi);

        // The first `skip` frames of output are the delay; the output file starts after them.
        const juce::int64 outputEnd = length ? *length : position + n;
        const int first = static_cast<int> (juce::jlimit<juce::int64> (0, n, skip - position));
        const int keep = static_cast<int> (std::min<juce::int64> (n - first, outputEnd - (position + first - skip)));
        if (keep > 0)
            sink (block, first, keep, position + first - skip);

        if (! keepGoing (std::min (1.0, static_cast<double> (position + n) / progressTotal)))
        {
            completed = false;
            break;
        }
    }

    runOnMessageThread ([&] { plugin->releaseResources(); });
    return completed;
}
