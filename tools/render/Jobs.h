#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

/** Set by SIGINT and SIGTERM: every render stops at its next block. */
extern std::atomic<bool> stopRequested;

/** The one progress line on standard error, drawn only on a terminal: what each job is doing,
    and how far the whole run is. Jobs report into it from their threads; the message thread
    draws it. */
class ProgressLine
{
public:
    ProgressLine (bool wanted, int numJobs);
    ~ProgressLine();

    /** The whole run's share of work: items done out of total. */
    void setTotal (int items);
    void itemFinished (bool failed);

    /** What job j is doing, and the fraction of its present item that is done. */
    void setActivity (int job, const juce::String& label);
    void setFraction (int job, double fraction);

    void draw();
    void clear();

private:
    bool shown;
    std::mutex lock;
    int total = 1, done = 0, failed = 0;
    std::vector<juce::String> labels;
    std::vector<double> fractions;
    juce::String lastLine;
};

/** Runs work (item index, job index) for every item from 0 to count-1 on up to numJobs threads,
    while the calling (message) thread delivers the framework's messages and draws the progress
    line. Each job runs its items one after the other. work must not throw. */
void runJobs (int count, int numJobs, const std::function<void (int item, int job)>& work, ProgressLine& progress);
