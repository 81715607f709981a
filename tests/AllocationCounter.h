#pragma once

#include <cstddef>

/** Counts the heap allocations and frees that the calling thread makes while a
    ScopedAllocationCount is alive. Allocations made by other threads are never counted.

    In an ordinary build the counter replaces the C allocator's entry points for the whole test
    executable (operator new and delete end up there too); under a sanitizer, whose own allocator
    must stay in charge, it uses the sanitizer's allocation hooks instead. */
namespace AllocationCounter
{
struct Counts
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
};

class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    /** What the calling thread allocated and freed since construction. */
    Counts counts() const;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;
};

/** True when the counter really sees the allocator, checked by allocating in a counted scope. */
bool isWorking();
} // namespace AllocationCounter
