/*
 * Answers whether AVX2 block work may run: a process-wide atomic switch set by allow, combined
 * with a run-time processor check.
 */
#include "WideInstructions.h"

#include <atomic>

namespace
{
std::atomic<bool> allowed { true };

bool processorHasThem() noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    return __builtin_cpu_supports ("avx2") != 0;
#else
    // Builds without GCC-style x86-64 support report no AVX2, so available() is then always false.
    return false;
#endif
}
} // namespace

bool WideInstructions::available() noexcept { return allowed.load() && processorHasThem(); }

void WideInstructions::allow (bool allowedFromNow) noexcept { allowed.store (allowedFromNow); }
