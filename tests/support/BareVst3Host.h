#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** The built "ZEL VORN.vst3" hosted straight through the VST 3 interfaces, as a DAW that keeps its
    own threads does: no run loop is offered to the plug-in, so the plug-in's framework runs its
    message thread on a thread of its own and every call of this host comes from elsewhere; the
    edit controller and the component are separate objects that the host connects; parameter
    changes reach the component as input queues of the next processed block, and the values that
    the component reports in its output queues become what the host shows (and writes back to the
    controller, as Ardour does when it reads its controls).

    Nothing of the plug-in's code is linked: the bundle is loaded from disk. Parameter values are
    normalised, as the host sees them. */
class BareVst3Host
{
public:
    /** Loads the bundle, creates, connects and activates one instance at 48 kHz stereo. */
    explicit BareVst3Host (const juce::File& bundle);
    ~BareVst3Host();

    /** Whether the instance is up; if not, why. */
    bool isReady() const noexcept { return ready; }
    const juce::String& getError() const noexcept { return error; }

    /** The host's own identifier of a plug-in parameter ("gain", ...), and of its program change. */
    static std::uint32_t parameterId (const char* identifier);
    static constexpr std::uint32_t programParameterId = 0x70727374; // 'prst'

    /** The edit controller's setParamNormalized, as a host calls it for its own edits and for a
        program it selects. */
    void setOnController (std::uint32_t id, double normalised);

    /** A value to hand to the component with the next block, as automation or a restored control. */
    void queueForNextBlock (std::uint32_t id, double normalised);

    /** The component's state (the bytes a project stores), and loading them back as a host restores
        a project: into the component, then into the controller. */
    juce::MemoryBlock getState();
    void setState (const juce::MemoryBlock& state);

    /** Processes blocks of silence, then does what Ardour does with what the component reported:
        its displayed values follow, and each changed one is written back to the controller. */
    void processBlocks (int count);

    /** The value the host shows for a parameter: its last edit or the component's last report. */
    double shownValue (std::uint32_t id) const;

    /** The edit controller's value of a parameter, the program change included: what a host that
        saves every parameter with its project (as Qtractor does) stores for it. */
    double controllerValue (std::uint32_t id) const;

private:
    struct Module;
    struct Instance;
    std::unique_ptr<Module> module;
    std::unique_ptr<Instance> instance;
    bool ready = false;
    juce::String error;

    std::map<std::uint32_t, double> shown;
    std::map<std::uint32_t, double> pending;
};
