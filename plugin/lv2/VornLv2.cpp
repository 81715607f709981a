// VORN as an LV2 plug-in: the framework-free audio path behind plain LV2 control and audio ports,
// with no required host feature, so that every LV2 host and pipeline (ffmpeg, GStreamer, lilv's
// tools, DAWs) can load it. The plug-in translates between the host and the audio path: it reads
// the parameters from their ports once per run, hands the block to the audio path and writes the
// published values and the latency to their ports.

#include "AudioPath.h"
#include "FlushDenormals.h"
#include "Lv2Ports.h"
#include "ParameterTable.h"

#include <lv2/core/lv2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
/** The block length the audio path's storage is sized for. Longer runs are fine: the audio path
    works them in stretches, with the same output and readings as one block. */
constexpr std::size_t storageFrames = 4096;

struct VornLv2
{
    std::size_t numChannels = 2;
    double sampleRate = 48000.0;
    AudioPath path;

    std::array<const float*, Lv2Ports::numParameters> parameters {};
    float* latency = nullptr;
    std::array<float*, Lv2Ports::readings.size()> readings {};
    std::array<const float*, 2> inputs {};
    std::array<float*, 2> outputs {};

    /** A parameter's value as the VST 3's parameter would hold it after a host asked for the port's
        value: snapped to the step and clamped. An unconnected port, or one holding a value that is
        not a number (which no clamp would catch), gives the default, as a saved state's NaN does
        in the VST 3. */
    float parameterValue (std::size_t index) const noexcept
    {
        const auto& parameter = ParameterTable::parameters[index];
        const float* port = parameters[index];
        return port == nullptr || std::isnan (*port) ? parameter.defaultValue : ParameterTable::legalValue (parameter, *port);
    }

    AudioPathSettings settings() const noexcept
    {
        AudioPathSettings s;
        s.limiter.gainDb = parameterValue (indexOf (ParameterTable::gain));
        s.limiter.ceilingDb = parameterValue (indexOf (ParameterTable::ceiling));
        s.limiter.releaseMs = parameterValue (indexOf (ParameterTable::release));
        s.bypassed = parameterValue (indexOf (ParameterTable::bypass)) > 0.5f;
        return s;
    }

    static constexpr std::size_t indexOf (const ParameterTable::Parameter& parameter) noexcept
    {
        for (std::size_t i = 0; i < ParameterTable::parameters.size(); ++i)
            if (ParameterTable::parameters[i].id == parameter.id)
                return i;
        return 0;
    }

    /** Sizes the audio path's storage and clears its state; false when memory runs out. */
    bool prepare() noexcept
    {
        try
        {
            path.prepare (sampleRate, numChannels, storageFrames);
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    void writeLatency() const noexcept
    {
        if (latency != nullptr)
            *latency = static_cast<float> (path.getLatencySamples());
    }

    void publish (const AudioPathReadings& values) const noexcept
    {
        const float published[] = { values.inputPeak, values.outputPeak, values.gainReductionDb, values.momentaryLufs,
                                    values.shortTermLufs };
        for (std::size_t i = 0; i < readings.size(); ++i)
            if (readings[i] != nullptr)
                *readings[i] = published[static_cast<std::size_t> (Lv2Ports::readings[i].reading)];
    }

    void run (std::size_t numFrames) noexcept
    {
        ScopedFlushDenormals flushDenormals;
        writeLatency();

        // The audio path works in place: the input goes to the output first, unless the host gave
        // the same buffer for both (which LV2 allows).
        std::array<float*, 2> channels {};
        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            if (inputs[ch] == nullptr || outputs[ch] == nullptr)
                return;
            if (inputs[ch] != outputs[ch])
                std::memcpy (outputs[ch], inputs[ch], numFrames * sizeof (float));
            channels[ch] = outputs[ch];
        }

        publish (path.process (channels.data(), numChannels, numFrames, settings()));
    }
};

template <std::size_t numChannels>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*)
{
    if (! (sampleRate > 0.0))
        return nullptr;

    auto* plugin = new (std::nothrow) VornLv2;
    if (plugin == nullptr)
        return nullptr;
    plugin->numChannels = numChannels;
    plugin->sampleRate = sampleRate;
    if (! plugin->prepare())
    {
        delete plugin;
        return nullptr;
    }
    return plugin;
}

template <std::size_t numChannels>
void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    auto& plugin = *static_cast<VornLv2*> (instance);
    if (port < Lv2Ports::latency)
        plugin.parameters[port - Lv2Ports::firstParameter] = static_cast<const float*> (data);
    else if (port == Lv2Ports::latency)
        plugin.latency = static_cast<float*> (data);
    else if (port < Lv2Ports::firstAudio)
        plugin.readings[port - Lv2Ports::firstReading] = static_cast<float*> (data);
    else if (port < Lv2Ports::audioOutput (0, numChannels))
        plugin.inputs[port - Lv2Ports::audioInput (0)] = static_cast<const float*> (data);
    else if (port < Lv2Ports::numPorts (numChannels))
        plugin.outputs[port - Lv2Ports::audioOutput (0, numChannels)] = static_cast<float*> (data);
}

// A host activates the plug-in after instantiating it and again after deactivating it: each time it
// starts from silence, as the VST 3 does after a prepare. Activation is not real-time; preparing
// again at the same rate and length reuses the storage that instantiate made. The latency is known
// from then on.
void activate (LV2_Handle instance)
{
    auto& plugin = *static_cast<VornLv2*> (instance);
    plugin.prepare();
    plugin.writeLatency();
}

void run (LV2_Handle instance, uint32_t numFrames) { static_cast<VornLv2*> (instance)->run (numFrames); }

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle instance) { delete static_cast<VornLv2*> (instance); }

const void* extensionData (const char*) { return nullptr; }

const LV2_Descriptor descriptors[] = {
    { Lv2Ports::stereoUri, instantiate<2>, connectPort<2>, activate, run, deactivate, cleanup, extensionData },
    { Lv2Ports::monoUri, instantiate<1>, connectPort<1>, activate, run, deactivate, cleanup, extensionData },
};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
