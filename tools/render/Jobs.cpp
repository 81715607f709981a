/*
 * Runs numbered items on worker threads while the calling thread serves the message loop and
 * redraws one progress line on standard error. The workers report into ProgressLine through
 * setters that take its mutex; draw and clear run on the message thread and write only when the
 * line is shown. runJobs hands out items through a shared atomic counter, then loops over
 * runQueuedWork and 1 ms dispatch rounds until every worker has finished, and joins them.
 */
#include "Jobs.h"

#include "HostedVorn.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

std::atomic<bool> stopRequested { false };

namespace
{
constexpr int barWidth = 30;
constexpr int drawIntervalMs = 100;
} // namespace

// The vectors hold at least one slot, so job 0 is a valid index even when numJobs is 0 or
// negative.
ProgressLine::ProgressLine (bool wanted, int numJobs) :
    shown (wanted && isatty (STDERR_FILENO) != 0), labels (static_cast<std::size_t> (std::max (1, numJobs))),
    fractions (static_cast<std::size_t> (std::max (1, numJobs)), 0.0)
{
}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::setTotal (int items)
{
    std::lock_guard<std::mutex> guard (lock);
    // Clamped to at least 1, so the division in draw never divides by zero.
    total = std::max (1, items);
    done = failed = 0;
}

void ProgressLine::itemFinished (bool itemFailed)
{
    std::lock_guard<std::mutex> guard (lock);
    ++done;
    failed += itemFailed ? 1 : 0;
}

void ProgressLine::setActivity (int job, const juce::String& label)
{
    std::lock_guard<std::mutex> guard (lock);
    // job must lie below the slot count fixed at construction.
    labels[static_cast<std::size_t> (job)] = label;
    fractions[static_cast<std::size_t> (job)] = 0.0;
}

void ProgressLine::setFraction (int job, double fraction)
{
    std::lock_guard<std::mutex> guard (lock);
    fractions[static_cast<std::size_t> (job)] = fraction;
}

void ProgressLine::draw()
{
    if (! shown)
        return;

    juce::String line;
    {
        std::lock_guard<std::mutex> guard (lock);
        // Finished items plus each busy job's fraction: total 4, done 1, two jobs at 0.5 give 2,
        // so 30 × 2 / 4 = 15 marks are filled.
        double share = done;
        juce::StringArray activities;
        for (std::size_t j = 0; j < labels.size(); ++j)
            if (labels[j].isNotEmpty())
            {
                share += fractions[j];
                activities.add (labels[j] + " " + juce::String (static_cast<int> (100.0 * fractions[j])) + "%");
            }
        const int filled = juce::jlimit (0, barWidth, static_cast<int> (barWidth * share / total));
        line << "  [" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString (".", barWidth - filled) << "] ";
        if (total > 1)
            line << done << " of " << total << " done" << (failed > 0 ? ", " + juce::String (failed) + " failed" : juce::String()) << "; ";
        line << activities.joinIntoString (", ");
    }
    line = line.substring (0, 150);
    // An unchanged line is not written again.
    if (line == lastLine)
        return;
    // After the carriage return, padding to the longer width blanks any characters left over from
    // a longer previous line.
    std::fprintf (stderr, "\r%-*s", std::max (lastLine.length(), line.length()), line.toRawUTF8());
    std::fflush (stderr);
    lastLine = line;
}

void ProgressLine::clear()
{
    if (! shown || lastLine.isEmpty())
        return;
    // Spaces over the old line, then a carriage return, so later output starts at column 0.
    std::fprintf (stderr, "\r%*s\r", lastLine.length(), "");
    std::fflush (stderr);
    lastLine.clear();
}

void runJobs (int count, int numJobs, const std::function<void (int, int)>& work, ProgressLine& progress)
{
    std::atomic<int> next { 0 };
    std::atomic<int> running { 0 };
    std::vector<std::thread> threads;
    // With count 0, the single thread finds no item and ends at once.
    const int threadsWanted = std::max (1, std::min (numJobs, count));
    running = threadsWanted;
    for (int job = 0; job < threadsWanted; ++job)
        threads.emplace_back (
            [&, job]
            {
                // next++ is an atomic fetch-and-add, so each item goes to exactly one thread.
                for (int item = next++; item < count; item = next++)
                    work (item, job);
                --running;
            });

    // The jobs ask the message thread for the plug-in's set-up calls, and the plug-in posts its own
    // messages to it; serve both until all are done, the set-up calls between dispatch rounds.
    auto* messageManager = juce::MessageManager::getInstance();
    auto lastDraw = juce::Time::getMillisecondCounter();
    while (running > 0)
    {
        runQueuedWork();
        // Dispatch lasts at most about 1 ms, so queued set-up calls wait no longer than that.
        messageManager->runDispatchLoopUntil (1);
        if (juce::Time::getMillisecondCounter() - lastDraw >= static_cast<juce::uint32> (drawIntervalMs))
        {
            progress.draw();
            lastDraw = juce::Time::getMillisecondCounter();
        }
    }
    for (auto& thread : threads)
        thread.join();
    // One last draw shows the finished counts.
    progress.draw();
}
