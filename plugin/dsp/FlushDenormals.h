#pragma once

/** Denormal numbers flushed to zero while it lives, as the plug-in's processing must run: denormal
    results and inputs count as zero, so that decaying filter states and release tails cost nothing
    extra. The previous floating-point mode comes back when it ends. (The VST 3 processor has the
    framework's guard; a client without the framework uses this one.) */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals();

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int savedMode;
};
