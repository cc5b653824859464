/*
 * Appends timestamped lines to one log file, from the message thread and others alike, and
 * measures how quickly the message thread responds. Opening the trace sets the path and start time
 * and then the flag that lets other calls write. Scopes, slow paints and the watchdog all report
 * through the same line writer, so they cost little and write nothing while tracing is off.
 */
#include "Trace.h"

#include "platform/AppendFile.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace krtrace
{
namespace
{
std::atomic<bool> enabled{ false };
std::string logPath;
double startMs = 0.0;
std::unique_ptr<Watchdog> processWatchdog;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}
} // namespace

void openTrace (const juce::File& path)
{
    logPath = path.getFullPathName().toStdString();
    path.deleteFile();
    startMs = nowMs();
    // Set last, with release order: a thread that sees the flag through the acquire load in
    // isEnabled also sees the finished path and start time.
    enabled.store (true, std::memory_order_release);
    korvid::appendToFile (logPath, "ms      thread   event\r\n");
}

bool isEnabled() noexcept
{
    return enabled.load (std::memory_order_acquire);
}

void trace (const juce::String& text)
{
    if (! isEnabled())
        return;

    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const auto line = oneDecimal (nowMs() - startMs).paddedLeft (' ', 8) + "  " + (onMessageThread ? "MSG " : "bg  ") +
                      "    " + text + "\r\n";

    // One write per line on an appending descriptor: two threads' lines never overwrite each other.
    korvid::appendToFile (logPath, line.toStdString());
}

// The clock starts before the opening line is written, so that write counts towards the scope's
// time.
TraceScope::TraceScope (juce::String labelToUse) : label (std::move (labelToUse)), startMs (nowMs())
{
    trace (label + " {");
}

TraceScope::~TraceScope()
{
    trace (label + " } " + oneDecimal (nowMs() - startMs) + "ms");
}

void addElapsed (double& counter, double sinceMs)
{
    counter += nowMs() - sinceMs;
}

void traceSlowPaint (double paintStartMs, double shadowMs, double panelMs, double headerMs, double bodyMs)
{
    const auto total = nowMs() - paintStartMs;

    if (total <= 20.0)
        return;

    trace ("slow paint " + oneDecimal (total) + "ms" + "  [shadow " + oneDecimal (shadowMs) + " | panel " +
           oneDecimal (panelMs) + " | header " + oneDecimal (headerMs) + " | body " + oneDecimal (bodyMs) + "]");
}

//==============================================================================
Watchdog::Watchdog() : juce::Thread ("kr-watchdog") {}

Watchdog::~Watchdog()
{
    // The polling loop checks for exit about every 5 ms, so the thread normally ends well within
    // the 500 ms.
    stopThread (500);
}

void Watchdog::run()
{
    constexpr double longestWaitMs = 8000.0;

    while (! threadShouldExit())
    {
        const auto t0 = nowMs();
        // Shared with the posted callback, which may run after this round has given up or the
        // thread has ended; a local flag would be gone by then.
        auto answered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([answered] { answered->store (true); });

        // An answer that comes after the limit sets only its own flag, which nobody reads by then.
        while (! answered->load() && ! threadShouldExit() && nowMs() - t0 < longestWaitMs)
            sleep (5);

        const auto t1 = nowMs();

        if (t1 - t0 > 50.0)
            trace ("!! message thread stalled " + oneDecimal (t1 - t0) + "ms");

        // Unlike sleep, this pause ends early when stopThread notifies the thread.
        wait (100);
    }
}

void replaceWatchdog (std::unique_ptr<Watchdog> watchdog)
{
    processWatchdog = std::move (watchdog);
}
} // namespace krtrace
