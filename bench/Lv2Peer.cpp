/*
 * Loads an LV2 plug-in by URI through lilv and drives it as a stereo processor on caller-owned
 * buffers. The constructor finds the plug-in, hands it a URID map and unmap, block-length and
 * sample-rate options and the bounded-block-length feature, instantiates it, gives every control
 * port a value slot and every atom port a buffer, and activates it only if it has exactly two
 * audio inputs and two outputs. Before each run, connect points the audio ports at the current
 * block, and setControl changes a slot that the plug-in reads on its next run. After any failure,
 * isLoaded is false and error holds the reason, and connect and run must not be called.
 */
#include "Lv2Peer.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>

namespace
{
// The URID map shared by every peer of the process: URIs numbered from 1 in order of first use.
struct UridMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        // The new id is computed before insertion, so the first URI gets 1 and the second gets 2,
        // while a repeated URI keeps its existing id. uris grows in the same order, so id N sits
        // at index N-1.
        auto [it, inserted] = self.ids.emplace (uri, static_cast<LV2_URID> (self.ids.size() + 1));
        if (inserted)
            self.uris.push_back (uri);
        return it->second;
    }
    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        auto& self = *static_cast<UridMap*> (handle);
        // Id 0 and ids never handed out give nullptr.
        return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
    }
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

UridMap& uridMap()
{
    // One function-local map serves every peer in the process, so a URI keeps the same id across
    // peers for as long as the process lives.
    static UridMap instance;
    return instance;
}
} // namespace

struct Lv2Peer::Impl
{
    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    std::string error;

    LV2_URID_Map map { &uridMap(), &UridMap::map };
    LV2_URID_Unmap unmap { &uridMap(), &UridMap::unmap };
    // The options entries point at these fields, so they must outlive the instance; Impl lives
    // behind a unique_ptr, so their addresses do not move.
    int32_t maxBlock = 0, minBlock = 1;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The fifth entry stays nullptr and terminates the list that lilv passes to the plug-in.
    const LV2_Feature* features[5] {};

    std::vector<float> controls;                  // one slot per port (control ports only used)
    std::map<std::string, uint32_t> controlPorts; // control port index by symbol
    std::vector<std::vector<uint8_t>> events;     // atom sequence buffers
    std::vector<uint32_t> audioIn, audioOut;      // port indices, in port order
    std::vector<uint32_t> atomIn, atomOut;
};

Lv2Peer::Lv2Peer (const std::string& uri, double sampleRate, int maxBlock, const std::map<std::string, float>& settings) :
    impl (std::make_unique<Impl>())
{
    auto& m = *impl;
    m.world = lilv_world_new();
    lilv_world_load_all (m.world);

    LilvNode* uriNode = lilv_new_uri (m.world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (m.world), uriNode);
    lilv_node_free (uriNode);
    if (plugin == nullptr)
    {
        m.error = "not installed: " + uri;
        return;
    }

    m.maxBlock = maxBlock;
    m.rate = static_cast<float> (sampleRate);
    const LV2_URID intType = UridMap::map (&uridMap(), LV2_ATOM__Int);
    const LV2_URID floatType = UridMap::map (&uridMap(), LV2_ATOM__Float);
    // The last, all-zero entry terminates the options list. The vector is not resized afterwards,
    // so the pointer stored in optionsFeature stays valid.
    m.options = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&uridMap(), LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &m.maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&uridMap(), LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &m.minBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&uridMap(), LV2_CORE__sampleRate), sizeof (float), floatType, &m.rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    m.optionsFeature.data = m.options.data();
    m.features[0] = &m.mapFeature;
    m.features[1] = &m.unmapFeature;
    m.features[2] = &m.optionsFeature;
    m.features[3] = &m.boundedFeature;
    m.features[4] = nullptr;

    m.instance = lilv_plugin_instantiate (plugin, sampleRate, m.features);
    if (m.instance == nullptr)
    {
        m.error = "could not instantiate " + uri;
        return;
    }

    LilvNode* audioClass = lilv_new_uri (m.world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (m.world, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri (m.world, LV2_CORE__InputPort);
    LilvNode* atomClass = lilv_new_uri (m.world, LV2_ATOM__AtomPort);

    const uint32_t ports = lilv_plugin_get_num_ports (plugin);
    m.controls.assign (ports, 0.0f);
    m.events.resize (ports);
    std::vector<float> defaults (ports, 0.0f);
    // Ports without a default come back as NaN, which the loop below turns into 0.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    for (uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
            (isInput ? m.audioIn : m.audioOut).push_back (i);
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            const auto setting = settings.find (symbol);
            m.controlPorts[symbol] = i;
            // For example, a settings entry { "threshold", -1 } overrides the default of the port
            // whose symbol is "threshold". A symbol that no port has is ignored.
            m.controls[i] = setting != settings.end() ? setting->second : (std::isnan (defaults[i]) ? 0.0f : defaults[i]);
            lilv_instance_connect_port (m.instance, i, &m.controls[i]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            // An empty event sequence in, room for the plug-in's notifications out.
            m.events[i].assign (8192, 0);
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (m.events[i].data());
            sequence->atom.type = UridMap::map (&uridMap(), LV2_ATOM__Sequence);
            // The size covers only the sequence body header, so the sequence holds no events.
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            (isInput ? m.atomIn : m.atomOut).push_back (i);
            lilv_instance_connect_port (m.instance, i, m.events[i].data());
        }
        else
            lilv_instance_connect_port (m.instance, i, nullptr);
    }
    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);

    if (m.audioIn.size() != 2 || m.audioOut.size() != 2)
    {
        m.error = "not a stereo plug-in: " + uri;
        // The instance is freed without being activated, which leaves isLoaded false.
        lilv_instance_free (m.instance);
        m.instance = nullptr;
        return;
    }
    lilv_instance_activate (m.instance);
}

Lv2Peer::~Lv2Peer()
{
    if (impl->instance != nullptr)
    {
        // The instance is deactivated and freed before the world, which owns the plug-in's
        // description.
        lilv_instance_deactivate (impl->instance);
        lilv_instance_free (impl->instance);
    }
    if (impl->world != nullptr)
        lilv_world_free (impl->world);
}

bool Lv2Peer::isLoaded() const { return impl->instance != nullptr; }
const std::string& Lv2Peer::error() const { return impl->error; }

void Lv2Peer::connect (const float* const* in, float* const* out)
{
    auto& m = *impl;
    for (int ch = 0; ch < 2; ++ch)
    {
        // lilv's port connection takes a non-const pointer; the plug-in only reads its input
        // ports.
        lilv_instance_connect_port (m.instance, m.audioIn[static_cast<std::size_t> (ch)], const_cast<float*> (in[ch]));
        lilv_instance_connect_port (m.instance, m.audioOut[static_cast<std::size_t> (ch)], out[ch]);
    }
}

void Lv2Peer::setControl (const std::string& symbol, float value)
{
    const auto port = impl->controlPorts.find (symbol);
    // A symbol that is not a control port changes nothing.
    if (port != impl->controlPorts.end())
        impl->controls[port->second] = value;
}

void Lv2Peer::run (int numFrames)
{
    auto& m = *impl;
    for (auto index : m.atomOut)
    {
        // The plug-in may write up to the buffer's capacity.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (m.events[index].data());
        // The plug-in may have shrunk the size on the previous run, so it is reset to the full
        // capacity every time: 8192 bytes minus the atom header.
        sequence->atom.size = static_cast<uint32_t> (m.events[index].size() - sizeof (LV2_Atom));
    }
    lilv_instance_run (m.instance, static_cast<uint32_t> (numFrames));
}
