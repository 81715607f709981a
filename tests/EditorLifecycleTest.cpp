// Opening and closing the editor many times, as a user does with the plug-in window.
//
// Three witnesses watch for what a careless editor leaves behind:
// - this binary counts every live allocation of the global operator new, so an editor, knob,
//   meter or attachment that outlives its window shows up as a count that grows with the
//   number of openings;
// - the framework is compiled with JUCE_CHECK_MEMORY_LEAKS and JUCE_LOG_ASSERTIONS in the test
//   build, so a look-and-feel deleted while a component still uses it, or a leaked framework
//   object at exit, logs "JUCE Assertion failure", which this test catches through a logger
//   during the run and CTest catches in the output at exit;
// - the look-and-feel each editor installed is watched through a weak reference.

#include "EditorTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long> liveAllocations { 0 };

void* allocate (std::size_t size)
{
    if (void* p = std::malloc (size == 0 ? 1 : size))
    {
        liveAllocations.fetch_add (1, std::memory_order_relaxed);
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t> (alignment);
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, rounded))
    {
        liveAllocations.fetch_add (1, std::memory_order_relaxed);
        return p;
    }
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr)
    {
        liveAllocations.fetch_sub (1, std::memory_order_relaxed);
        std::free (p);
    }
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

using namespace vorn::test;

namespace
{
/** Collects the framework's logged assertions while it is installed. */
struct AssertionLog : juce::Logger
{
    AssertionLog() { juce::Logger::setCurrentLogger (this); }
    ~AssertionLog() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        if (message.contains ("JUCE Assertion failure"))
            failures.add (message);
    }

    juce::StringArray failures;
};

struct Cycle
{
    bool timersRan = false;
    bool lookAndFeelFreed = false;
};

/** Opens the editor as the wrapper does, draws it, lets its timers run, closes it. */
Cycle openAndClose (VornProcessor& processor, bool pumpLong)
{
    Cycle cycle;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* vornEditor = dynamic_cast<VornEditor*> (editor.get());
    if (vornEditor == nullptr)
        return cycle;

    juce::WeakReference<juce::LookAndFeel> lookAndFeel (&vornEditor->getLookAndFeel());
    const auto meters = childrenOf (*vornEditor);
    vornEditor->createComponentSnapshot (vornEditor->getLocalBounds(), true, 1.0f);

    if (pumpLong)
        cycle.timersRan = vornEditor->isTimerRunning() && vornEditor->getTimerInterval() == 66 && meters.inputMeter != nullptr
                          && pumpUntil ([&] { return meters.inputMeter->getDisplayLevel() > 0.0f; });
    else
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    editor.reset();
    // Anything the closed window left queued or ticking gets its chance to run now.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    cycle.lookAndFeelFreed = lookAndFeel == nullptr && processor.getActiveEditor() == nullptr;
    return cycle;
}

TEST (EditorLifecycle, TwoHundredOpeningsLeaveNothingBehind)
{
    AssertionLog log;
    VornProcessor processor;
    processor.levels.inputPeak = 0.5f;
    processor.momentaryLufs = -23.0f;

    // The first openings fill the framework's own caches (fonts, glyphs, desktop); they stay.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (openAndClose (processor, true).timersRan);

    constexpr int openings = 200;
    int timersRan = 0, lookAndFeelsFreed = 0;
    const long before = liveAllocations.load();
    for (int i = 0; i < openings; ++i)
    {
        const auto cycle = openAndClose (processor, i % 50 == 0);
        timersRan += cycle.timersRan ? 1 : 0;
        lookAndFeelsFreed += cycle.lookAndFeelFreed ? 1 : 0;
    }
    const long grown = liveAllocations.load() - before;

    EXPECT_EQ (timersRan, openings / 50);
    EXPECT_EQ (lookAndFeelsFreed, openings);
    // An editor that leaked anything would leave at least one allocation per opening.
    EXPECT_LT (grown, openings) << grown << " allocations are still alive after " << openings << " openings";
    EXPECT_TRUE (log.failures.isEmpty()) << log.failures.joinIntoString ("\n");
}
} // namespace
