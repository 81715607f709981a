/*
 * A minimal VST 3 host for the tests: it loads a bundle's Linux binary, creates the audio
 * component and its edit controller from the factory, connects them to each other, and runs the
 * component at stereo 48 kHz in blocks of 512 frames of silence. Two maps model what a host holds:
 * shown, the value it displays for each parameter, and pending, the changes it sends to the
 * component at the start of the next block. The plug-in's edits and restarts, the test's calls and
 * each block's reported changes all update these maps under the instance's mutex. Construction
 * stops at the first failure, leaving error set and ready false.
 */
#include "BareVst3Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <mutex>

using namespace Steinberg;

namespace
{
// The host's objects belong to the host and outlive the plug-in's use of them: reference counts are
// not needed to keep them alive.
#define VORN_HOST_OWNED_REFCOUNT                                                                                                           \
    uint32 PLUGIN_API addRef() override { return 1; }                                                                                      \
    uint32 PLUGIN_API release() override { return 1; }

// Hands out the object itself for its own interface id or for FUnknown's, and null otherwise; no
// reference is added, since the host's reference counts are fixed.
template <typename Interface>
tresult answer (Interface* object, const TUID wanted, void** obj)
{
    if (FUnknownPrivate::iidEqual (wanted, Interface::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
    {
        *obj = object;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

struct HostApplication final : Vst::IHostApplication
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        // The name is zero-filled first so that it ends in a terminator; the text is far shorter
        // than the 128 characters.
        const juce::String host ("VORN bare test host");
        std::fill (name, name + 128, 0);
        for (int i = 0; i < host.length(); ++i)
            name[i] = static_cast<Vst::TChar> (host[i]);
        return kResultOk;
    }
    // The host creates no objects for the plug-in: every request gets null and kResultFalse.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return answer<Vst::IHostApplication> (this, iid, obj); }
    VORN_HOST_OWNED_REFCOUNT
};

struct ComponentHandler final : Vst::IComponentHandler
{
    // Both callbacks are called without a check, so they must be set before the controller gets
    // this handler, which the constructor does.
    std::function<void (Vst::ParamID, double)> onEdit;
    std::function<void (int32)> onRestart;

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        onEdit (id, value);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        onRestart (flags);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return answer<Vst::IComponentHandler> (this, iid, obj); }
    VORN_HOST_OWNED_REFCOUNT
};

struct Stream final : IBStream
{
    juce::MemoryBlock data;
    int64 position = 0;

    // Copies only what is left after position: with 100 bytes, position 90 and 16 asked for, 10
    // are read; a short read still returns kResultOk, and the count read is the only sign of it.
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = juce::jlimit<int64> (0, numBytes, static_cast<int64> (data.getSize()) - position);
        std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, static_cast<size_t> (available));
        position += available;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (available);
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Writing past the end grows the block to fit, keeping its content; setSize with true
        // zeroes the new space before it is overwritten.
        if (static_cast<size_t> (position + numBytes) > data.getSize())
            data.setSize (static_cast<size_t> (position + numBytes), true);
        std::memcpy (static_cast<char*> (data.getData()) + position, buffer, static_cast<size_t> (numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // kIBSeekSet counts from 0, kIBSeekCur from position and any other mode from the end; the
        // result is clamped into the data, so a seek never lands past the end or before the start.
        const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : static_cast<int64> (data.getSize()));
        position = juce::jlimit<int64> (0, static_cast<int64> (data.getSize()), base + pos);
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return answer<IBStream> (this, iid, obj); }
    VORN_HOST_OWNED_REFCOUNT
};

// Points are kept in the order they were added, with no sorting by offset and no merging of equal
// offsets.
struct ValueQueue final : Vst::IParamValueQueue
{
    Vst::ParamID id = 0;
    std::vector<std::pair<int32, Vst::ParamValue>> points;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        sampleOffset = points[static_cast<size_t> (index)].first;
        value = points[static_cast<size_t> (index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return answer<Vst::IParamValueQueue> (this, iid, obj); }
    VORN_HOST_OWNED_REFCOUNT
};

struct ParameterChanges final : Vst::IParameterChanges
{
    std::deque<ValueQueue> queues; // a deque keeps the queues where the plug-in saw them

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t> (index)] : nullptr;
    }
    // A second request for the same id returns the queue already made, so each id has at most one
    // queue per block.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i].id == id)
            {
                index = static_cast<int32> (i);
                return &queues[i];
            }
        index = getParameterCount();
        queues.emplace_back().id = id;
        return &queues.back();
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override { return answer<Vst::IParameterChanges> (this, iid, obj); }
    VORN_HOST_OWNED_REFCOUNT
};

#undef VORN_HOST_OWNED_REFCOUNT

// Used for the processing setup, the size of the audio buffers and the length of every processed
// block.
constexpr int blockSize = 512;
} // namespace

struct BareVst3Host::Module
{
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;

    explicit Module (const juce::File& bundle)
    {
        // Only the x86_64 Linux binary inside the bundle, named after the bundle: X.vst3 gives
        // Contents/x86_64-linux/X.so.
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*) ();
        auto entry = reinterpret_cast<Entry> (::dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (::dlsym (handle, "GetPluginFactory"));
        // The factory is taken only once ModuleEntry has been called with the library's handle and
        // returned true.
        if (entry != nullptr && getFactory != nullptr && entry (handle))
            factory = getFactory();
    }

    ~Module()
    {
        // ModuleExit is called only when a factory was obtained, that is when ModuleEntry
        // succeeded, and before the library is closed.
        if (factory != nullptr)
        {
            factory->release();
            if (auto exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit")))
                exit();
        }
        if (handle != nullptr)
            ::dlclose (handle);
    }
};

struct BareVst3Host::Instance
{
    HostApplication application;
    ComponentHandler handler;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
    std::array<std::vector<float>, 2> inputs, outputs;
    ParameterChanges inputChanges, outputChanges;
    std::mutex lock; // the handler may be called from the plug-in's own message thread

    // Teardown runs in the reverse of setup and copes with a partly built instance: processing
    // stops and the component is deactivated, the two connection points are disconnected and
    // released, the controller drops the handler before it is terminated, and the component is
    // terminated last.
    ~Instance()
    {
        // processor comes from the component's queryInterface, so it is set only when component
        // is.
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }
        for (auto* connection : { componentConnection, controllerConnection })
            if (connection != nullptr)
                connection->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }
};

BareVst3Host::BareVst3Host (const juce::File& bundle) : module (std::make_unique<Module> (bundle)), instance (std::make_unique<Instance>())
{
    auto* factory = module->factory;
    if (factory == nullptr)
    {
        error = "the bundle does not load: " + bundle.getFullPathName();
        return;
    }

    auto& in = *instance;
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&in.component));
    }
    TUID controllerClass;
    // The chain stops at its first failure; the component is initialised before it is asked for
    // its controller's class, and the controller is created from that class.
    if (in.component == nullptr || in.component->initialize (&in.application) != kResultOk ||
        in.component->getControllerClassId (controllerClass) != kResultOk ||
        factory->createInstance (controllerClass, Vst::IEditController::iid, reinterpret_cast<void**> (&in.controller)) != kResultOk ||
        in.controller->initialize (&in.application) != kResultOk ||
        in.component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&in.processor)) != kResultOk)
    {
        error = "the component and its edit controller cannot be created";
        return;
    }

    in.component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&in.componentConnection));
    in.controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&in.controllerConnection));
    if (in.componentConnection == nullptr || in.controllerConnection == nullptr)
    {
        error = "the component and the controller cannot be connected";
        return;
    }
    // Connected both ways, so that messages can go from the component to the controller and back.
    in.componentConnection->connect (in.controllerConnection);
    in.controllerConnection->connect (in.componentConnection);

    // What the host shows follows the plug-in's own edits at once, and is handed to the component
    // with the next block; a restart with changed values makes the host read them all again.
    in.handler.onEdit = [this] (Vst::ParamID id, double value)
    {
        const std::lock_guard<std::mutex> guard (instance->lock);
        shown[id] = value;
        pending[id] = value;
    };
    in.handler.onRestart = [this] (int32 flags)
    {
        // Only a restart that flags changed values matters; every tracked id is read again from
        // the controller, and those that differ from the shown value are shown and queued for the
        // component.
        if ((flags & Vst::kParamValuesChanged) == 0)
            return;
        const std::lock_guard<std::mutex> guard (instance->lock);
        for (auto& [id, value] : shown)
        {
            const auto now = instance->controller->getParamNormalized (id);
            if (now != value)
                pending[id] = value = now;
        }
    };
    // Set only after both callbacks exist, since the controller may call them from here on.
    in.controller->setComponentHandler (&in.handler);

    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    // Realtime mode, 32-bit samples, at most 512 frames a block, 48000 Hz.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    if (in.processor->setBusArrangements (&stereo, 1, &stereo, 1) != kResultOk || in.processor->setupProcessing (setup) != kResultOk ||
        in.component->setActive (true) != kResultOk)
    {
        error = "the component does not take stereo at 48 kHz";
        return;
    }
    // Processing is switched on only after the component is active; the input and output channels
    // then get 512 zeros each, and nothing here writes the inputs again, so every block processes
    // silence.
    in.processor->setProcessing (true);
    for (auto* channels : { &in.inputs, &in.outputs })
        for (auto& channel : *channels)
            channel.assign (blockSize, 0.0f);

    // The host learns the controller's values as the host's own.
    for (const char* id : { "gain", "ceiling", "release", "bypass" })
        shown[parameterId (id)] = in.controller->getParamNormalized (parameterId (id));
    // ready is set only when every step above has succeeded; the four ids seeded into shown just
    // above are the only ones restarts and block reports follow.
    ready = true;
}

BareVst3Host::~BareVst3Host()
{
    // The instance goes first: until the controller has dropped the handler, the plug-in's message
    // thread may call it, and its callbacks read the host's shown values.
    instance.reset();
    // The module goes last, since unloading the library removes the code of every object it made.
    module.reset();
}

std::uint32_t BareVst3Host::parameterId (const char* identifier)
{
    // The parameter id that JUCE's VST 3 wrapper derives from a parameter's identifier, so the
    // tests can address the same parameters by their identifiers.
    return static_cast<std::uint32_t> (juce::VST3ClientExtensions::convertJuceParameterId (identifier, true));
}

void BareVst3Host::setOnController (std::uint32_t id, double normalised)
{
    // Acts like a host setting the controller directly: the value is not queued for the component,
    // and shown changes only for an id already tracked.
    instance->controller->setParamNormalized (id, normalised);
    const std::lock_guard<std::mutex> guard (instance->lock);
    if (shown.count (id) > 0)
        shown[id] = normalised;
}

void BareVst3Host::queueForNextBlock (std::uint32_t id, double normalised)
{
    const std::lock_guard<std::mutex> guard (instance->lock);
    // Sent to the component at offset 0 of the next block and shown at once; the controller is not
    // told here.
    pending[id] = normalised;
    shown[id] = normalised;
}

juce::MemoryBlock BareVst3Host::getState()
{
    Stream stream;
    // The component writes into an empty stream that grows to fit; the result is those bytes.
    instance->component->getState (&stream);
    return stream.data;
}

void BareVst3Host::setState (const juce::MemoryBlock& state)
{
    Stream stream;
    stream.data = state;
    instance->component->setState (&stream);
    // The component's reading moved the position, so it goes back to the start before the
    // controller reads the same bytes.
    stream.position = 0;
    instance->controller->setComponentState (&stream);
}

void BareVst3Host::processBlocks (int count)
{
    auto& in = *instance;
    for (int block = 0; block < count; ++block)
    {
        // Queues are cleared every block, so a change is sent only once and reports from one block
        // do not carry over to the next.
        in.inputChanges.queues.clear();
        in.outputChanges.queues.clear();
        {
            const std::lock_guard<std::mutex> guard (in.lock);
            // Each pending change becomes one point at offset 0, and pending is emptied so that it
            // goes only with this block.
            for (const auto& [id, value] : pending)
            {
                int32 index = 0, point = 0;
                in.inputChanges.addParameterData (id, index)->addPoint (0, value, point);
            }
            pending.clear();
        }

        std::array<float*, 2> inputPointers { in.inputs[0].data(), in.inputs[1].data() };
        std::array<float*, 2> outputPointers { in.outputs[0].data(), in.outputs[1].data() };
        Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = inputPointers.data();
        outputBus.channelBuffers32 = outputPointers.data();
        Vst::ProcessContext context {};
        context.sampleRate = 48000.0;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = &in.inputChanges;
        data.outputParameterChanges = &in.outputChanges;
        data.processContext = &context;
        in.processor->process (data);

        // The component's reports become the host's shown values; the host then writes each changed
        // one back to the controller (Ardour does so whenever it reads a control).
        std::vector<std::pair<std::uint32_t, double>> changed;
        {
            const std::lock_guard<std::mutex> guard (in.lock);
            // Only the last point of each reported queue counts, only for tracked ids and only
            // when it differs from the shown value: a report of 0.5 for a shown 0.4 gives shown
            // 0.5 and one write to the controller.
            for (auto& queue : in.outputChanges.queues)
                if (! queue.points.empty() && shown.count (queue.id) > 0 && shown[queue.id] != queue.points.back().second)
                    changed.emplace_back (queue.id, shown[queue.id] = queue.points.back().second);
        }
        // The writes happen outside the lock, so a handler callback they trigger can take the
        // non-recursive mutex again without deadlocking.
        for (const auto& [id, value] : changed)
            in.controller->setParamNormalized (id, value);
    }
}

double BareVst3Host::shownValue (std::uint32_t id) const
{
    const std::lock_guard<std::mutex> guard (instance->lock);
    const auto found = shown.find (id);
    // -1 for an id that is not tracked, a value outside the normalised range 0 to 1.
    return found == shown.end() ? -1.0 : found->second;
}

// Read straight from the controller, without the lock, since it touches neither map.
double BareVst3Host::controllerValue (std::uint32_t id) const { return instance->controller->getParamNormalized (id); }
