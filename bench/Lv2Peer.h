#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

/** A peer limiter from the system's LV2 plug-ins, hosted just enough to time its run() calls:
    stereo audio in and out, control inputs at their defaults unless set, and empty event
    buffers. Used by the benchmarks only. */
class Lv2Peer
{
public:
    /** Loads the plug-in with the given URI at the rate, for blocks up to maxBlock frames.
        Check isLoaded() afterwards: the package providing it may be absent. */
    Lv2Peer (const std::string& uri, double sampleRate, int maxBlock, const std::map<std::string, float>& controls);
    ~Lv2Peer();

    bool isLoaded() const;
    const std::string& error() const;

    /** Connects the two input and two output channels for the next run(). */
    void connect (const float* const* in, float* const* out);

    /** Sets a control input by its port symbol, as a host's automation does between blocks.
        Symbols the plug-in does not have are ignored. */
    void setControl (const std::string& symbol, float value);

    /** Runs one block of the connected buffers: the call that the benchmarks time. */
    void run (int numFrames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
