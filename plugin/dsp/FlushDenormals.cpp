/*
 * Keeps the floating-point mode it found, ORs in the flush-denormal bits, and restores that mode
 * when destroyed.
 */
#include "FlushDenormals.h"

#include "kernels/FloatingPointMode.h"

ScopedFlushDenormals::ScopedFlushDenormals() noexcept : savedMode (VornKernels::readFloatingPointMode())
{
    VornKernels::writeFloatingPointMode (savedMode | VornKernels::flushDenormalsBits);
}

ScopedFlushDenormals::~ScopedFlushDenormals() { VornKernels::writeFloatingPointMode (savedMode); }
