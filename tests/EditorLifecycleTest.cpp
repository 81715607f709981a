// Opening and closing the editor many times, as a user does with the plug-in window.
//
// Two witnesses watch for what a careless editor leaves behind:
// - this binary counts every live allocation of the global operator new, so an editor, knob,
//   meter or attachment that outlives its window shows up as a count that grows with the
//   number of openings (JUCE's own leak detector is compiled only into debug builds; this count
//   works in the Release build the tests use and sees every object, not only JUCE's classes);
// - the framework is compiled with JUCE_LOG_ASSERTIONS in the test build, so a look-and-feel
//   deleted while a component still uses it logs "JUCE Assertion failure", which this test
//   collects through a logger, and CTest fails the test on that text in its output.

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

/** Opens the editor as the wrapper does, draws it, lets its timers run, closes it; says whether
    the editor's and the meters' timers ran, when asked to wait for them. */
bool openAndClose (VornProcessor& processor, bool pumpLong)
{
    bool timersRan = false;
    auto editor = openEditor (processor);
    auto* vornEditor = editor.get();
    if (vornEditor == nullptr)
        return false;

    const auto meters = childrenOf (*vornEditor);
    vornEditor->createComponentSnapshot (vornEditor->getLocalBounds(), true, 1.0f);

    if (pumpLong)
        timersRan = vornEditor->isTimerRunning() && vornEditor->getTimerInterval() == 66 && meters.inputMeter != nullptr &&
                    pumpUntil ([&] { return meters.inputMeter->getDisplayLevel() > 0.0f; });
    else
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    editor.reset();
    // Anything the closed window left queued or ticking gets its chance to run now.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return timersRan;
}

TEST (EditorLifecycle, TwoHundredOpeningsLeaveNothingBehind)
{
    AssertionLog log;
    VornProcessor processor;
    processor.levels.inputPeak = 0.5f;
    processor.momentaryLufs = -23.0f;

    // The first openings fill the framework's own caches (fonts, glyphs, desktop); they stay.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (openAndClose (processor, true));

    constexpr int openings = 200;
    int timersRan = 0;
    const long before = liveAllocations.load();
    for (int i = 0; i < openings; ++i)
    {
        const bool waitForTimers = i % 50 == 0;
        if (openAndClose (processor, waitForTimers) && waitForTimers)
            ++timersRan;
    }
    const long grown = liveAllocations.load() - before;

    EXPECT_EQ (timersRan, openings / 50);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    // An editor that leaked anything would leave at least one allocation per opening.
    EXPECT_LT (grown, openings) << grown << " allocations are still alive after " << openings << " openings";
    EXPECT_TRUE (log.failures.isEmpty()) << log.failures.joinIntoString ("\n");
}
} // namespace
