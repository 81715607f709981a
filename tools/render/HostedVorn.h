#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Runs work on the message thread, where the plug-in is created, set up and destroyed, and waits
    for it; from the message thread itself, at once. From another thread the work waits in a queue
    that the message thread empties between its rounds of dispatching (runQueuedWork), never inside
    one: an instance destroyed in the middle of a round can take with it the host's run loop, whose
    callbacks for the same round are already on their way. Rethrows what the work throws. */
void runOnMessageThread (const std::function<void()>& work);

/** Runs the work other threads have queued for the message thread. Called by the message thread
    between rounds of dispatching. */
void runQueuedWork();

/** One instance of the VORN plug-in, loaded from its bundle as a DAW loads it, in a mono or stereo
    layout, rendering whole signals offline. */
class HostedVorn
{
public:
    /** The plug-in's input gain glides to a new setting as a one-pole with a time constant of 500
        frames at every rate, starting from 0 dB when it is prepared. 24 time constants leave less
        than a millionth of the largest step (+24 dB), below the resolution of a 32-bit float: the
        glide has come to rest. */
    static constexpr int inputGainGlideFrames = 500;
    static constexpr int preRollFrames = 24 * inputGainGlideFrames;

    /** Loads the bundle (throws Failure when it is missing, not a plug-in or does not start). */
    HostedVorn (const juce::File& bundle, int numChannels, double sampleRate, int blockSize);
    ~HostedVorn();

    int getNumChannels() const { return numChannels; }
    double getSampleRate() const { return sampleRate; }

    /** The factory presets, as the host lists them. */
    juce::StringArray presetNames() const;

    /** Selects a factory preset (throws Failure naming the presets when there is no such one) and
        lets the plug-in take it, so that settings applied afterwards win over it. */
    void applyPreset (const juce::String& name);

    /** Sets "Gain", "Ceiling" or "Release" in its own units; throws Failure, naming the option,
        when the value lies outside the parameter's range. */
    void applySetting (const juce::String& parameterName, const juce::String& option, double value, const juce::String& text);
    void setBypass (bool shouldBypass);

    /** A parameter's present value in its own units, and as the plug-in displays it with its
        unit. Gain and ceiling are read from their linear ranges at full precision, the release (a
        skewed range) from its display. */
    double currentValue (const juce::String& parameterName) const;
    juce::String currentText (const juce::String& parameterName) const;
    bool isBypassed() const { return bypassed; }

    /** The plug-in's latency once prepared (its lookahead), and the delay it actually adds to the
        signal: none while bypassed. */
    int getLatencySamples() const { return latency; }
    int outputDelay() const { return bypassed ? 0 : latency; }

    /** Receives the rendered output in order: numSamples frames of block from start on, which are
        the frames from position on of the output file. */
    using Sink = std::function<void (const juce::AudioBuffer<float>& block, int start, int numSamples, juce::int64 position)>;

    /** Gives the next frames of the input, at most numFrames, into channels 0.. of block from
        frame 0 on, and returns how many it gave: fewer only at the end of the input. */
    using Source = std::function<int (juce::AudioBuffer<float>& block, int numFrames)>;

    /** Renders the input from source into as many frames of output, at the prepared rate: prepares
        the plug-in afresh, feeds it the silent pre-roll and discards that output, then the input
        and as much silence after it as the output delay needs. With compensateDelay the output is
        aligned with the input, otherwise it carries the delay. keepGoing is asked with the fraction
        done (of expectedLength frames) after every block; false stops the render, which then
        returns false.

        The host's trim multiplies every input sample before it reaches the plug-in, in single
        precision, as a DAW's clip gain does in a 32-bit mix: trimGain is the linear factor
        (trimGainFor). A factor of exactly 1 leaves the samples untouched. */
    bool render (const Source& source, juce::int64 expectedLength, float trimGain, bool compensateDelay, const Sink& sink,
                 const std::function<bool (double fractionDone)>& keepGoing);

    /** Without the pre-roll, render starts the input at the freshly prepared plug-in, as a host
        does that starts the plug-in with the file. */
    void setPreRoll (bool shouldPreRoll) { preRoll = shouldPreRoll; }
    /** The linear factor of a host trim in dB: 10 ^ (dB / 20) computed in double precision and
        rounded once to a 32-bit float; exactly 1 at 0 dB. */
    static float trimGainFor (double trimDb);

private:
    juce::AudioProcessorParameter& parameter (const juce::String& name) const;
    void prepareAfresh();

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int numChannels;
    double sampleRate;
    int blockSize;
    int latency = 0;
    bool bypassed = false;
    bool preRoll = true;
    juce::AudioBuffer<float> block, inputBlock;
    juce::MidiBuffer midi;
};
