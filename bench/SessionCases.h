#pragma once

// What a session asks of a limiter beyond static settings, shared by the timed session benchmarks
// (SessionBenchmarks.cpp) and the instruction counts (InstructionCounts.cpp): the settings a host's
// automation moves through, and how each peer takes them through its control ports.

#include "Lv2Peer.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"

#include <cmath>
#include <map>
#include <string>

namespace bench
{
/** Settings in the parameters' own units. */
struct Settings
{
    float gainDb, ceilingDb, releaseMs;
};

/** A host's automation moving all three continuous parameters by one step of their grid before
    every block (0.01 dB, 0.1 dB and 1 ms), each bouncing between two limits: the slowest sweep
    that still changes every value in every block. */
class Sweep
{
public:
    Settings next()
    {
        gain.advance();
        ceiling.advance();
        release.advance();
        return { gain.value, ceiling.value, release.value };
    }

private:
    struct Bounce
    {
        float value, low, high, step;
        int direction = 1;

        void advance()
        {
            if ((direction > 0 && value + step > high) || (direction < 0 && value - step < low))
                direction = -direction;
            value += static_cast<float> (direction) * step;
        }
    };
    // One step of each parameter's grid per block.
    Bounce gain { 4.0f, 4.0f, 12.0f, ParameterTable::gain.step };
    Bounce ceiling { -3.0f, -3.0f, -0.3f, ParameterTable::ceiling.step };
    Bounce release { 20.0f, 20.0f, 300.0f, ParameterTable::release.step };
};

/** Automation that jumps between two distant settings before every block. */
inline Settings jump (int block) { return block % 2 == 0 ? Settings { 4.0f, -3.0f, 20.0f } : Settings { 12.0f, -0.3f, 300.0f }; }

inline void setSettings (VornProcessor& processor, const Settings& settings)
{
    setParameter (processor, Params::gainId, settings.gainDb);
    setParameter (processor, Params::ceilingId, settings.ceilingDb);
    setParameter (processor, Params::releaseId, settings.releaseMs);
}

/** How one peer takes the benchmark's settings through its control ports. */
struct PeerKind
{
    const char* label;
    const char* uri;
    std::map<std::string, float> fixedControls;
    void (*apply) (Lv2Peer&, const Settings&);
};

inline float linear (float decibels) { return std::pow (10.0f, decibels / 20.0f); }

inline void applyX42 (Lv2Peer& peer, const Settings& settings)
{
    peer.setControl ("gain", settings.gainDb);
    peer.setControl ("threshold", settings.ceilingDb);
    peer.setControl ("release", settings.releaseMs * 0.001f);
}

inline void applyLsp (Lv2Peer& peer, const Settings& settings)
{
    peer.setControl ("g_in", linear (settings.gainDb));
    peer.setControl ("th", linear (settings.ceilingDb));
}

inline const PeerKind x42SamplePeak { "x42 dpl sample-peak", "http://gareus.org/oss/lv2/dpl#stereo", { { "truepeak", 0.0f } }, applyX42 };
inline const PeerKind x42TruePeak { "x42 dpl true-peak", "http://gareus.org/oss/lv2/dpl#stereo", { { "truepeak", 1.0f } }, applyX42 };
inline const PeerKind lspAlrOn {
    "LSP ALR on", "http://lsp-plug.in/plugins/lv2/limiter_stereo", { { "boost", 0.0f }, { "alr", 1.0f } }, applyLsp
};
inline const PeerKind lspAlrOff {
    "LSP ALR off", "http://lsp-plug.in/plugins/lv2/limiter_stereo", { { "boost", 0.0f }, { "alr", 0.0f } }, applyLsp
};
} // namespace bench
