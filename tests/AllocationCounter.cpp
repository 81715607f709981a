#include "AllocationCounter.h"

#include <cstddef>
#include <new>

#if defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define VORN_COUNT_WITH_SANITIZER_HOOKS 1
    #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define VORN_COUNT_WITH_SANITIZER_HOOKS 1
#endif

namespace
{
// Per thread, so that a framework thread allocating at the same moment is never counted.
// Plain trivially constructed thread-locals live in static TLS: reading them never allocates.
thread_local bool counting = false;
thread_local std::size_t allocationsSeen = 0;
thread_local std::size_t freesSeen = 0;

void noteAllocation() noexcept
{
    if (counting)
        ++allocationsSeen;
}

void noteFree (const volatile void* pointer) noexcept
{
    if (counting && pointer != nullptr)
        ++freesSeen;
}
} // namespace

#if VORN_COUNT_WITH_SANITIZER_HOOKS

    #include <sanitizer/allocator_interface.h>

namespace
{
void mallocHook (const volatile void*, std::size_t) { noteAllocation(); }
void freeHook (const volatile void* pointer) { noteFree (pointer); }

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook) != 0;
} // namespace

#else

// The C allocator's entry points, replaced for this executable and forwarded to the C library's
// own allocator. operator new and delete, the framework's heap blocks and the C library all
// allocate through these.
extern "C"
{
    void* __libc_malloc (std::size_t) noexcept;
    void* __libc_calloc (std::size_t, std::size_t) noexcept;
    void* __libc_realloc (void*, std::size_t) noexcept;
    void* __libc_memalign (std::size_t, std::size_t) noexcept;
    void __libc_free (void*) noexcept;

    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size) noexcept
    {
        // Any realloc may move the block: count it as both a free and an allocation.
        noteFree (pointer);
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result == nullptr ? 12 /* ENOMEM */ : 0;
    }

    void free (void* pointer) noexcept
    {
        noteFree (pointer);
        __libc_free (pointer);
    }
}

namespace
{
constexpr bool hooksInstalled = true;
}

#endif

namespace AllocationCounter
{
ScopedAllocationCount::ScopedAllocationCount()
{
    allocationsSeen = 0;
    freesSeen = 0;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }

Counts ScopedAllocationCount::counts() const { return { allocationsSeen, freesSeen }; }

bool isWorking()
{
    if (! hooksInstalled)
        return false;

    // Stored through a volatile pointer so that the compiler cannot drop the pair.
    static void* volatile sink = nullptr;
    Counts seen;
    {
        ScopedAllocationCount scope;
        sink = ::operator new (64);
        ::operator delete (sink);
        seen = scope.counts();
    }
    return seen.allocations == 1 && seen.frees == 1;
}
} // namespace AllocationCounter
