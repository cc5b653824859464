#pragma once
// The uploader's trace log, for finding stalls and slow drawing in the field: off unless
// KR_HELPER_TRACE names a file, then one line per event with the time since tracing began and
// whether the message thread wrote it; a watchdog thread logs every slow answer of the message
// thread.

#include <juce_core/juce_core.h>

#include <memory>

namespace krtrace
{
/** Starts tracing into path: deletes what is there and writes the header. Once, before any other
    thread traces. */
void openTrace (const juce::File& path);

bool isEnabled() noexcept;

/** Any thread: appends one event line when tracing is on; otherwise returns at once. */
void trace (const juce::String& text);

/** Traces "label {" now and "label } N.Nms" when it ends. */
class TraceScope
{
public:
    explicit TraceScope (juce::String label);
    ~TraceScope();

private:
    juce::String label;
    double startMs;

    JUCE_DECLARE_NON_COPYABLE (TraceScope)
};

/** Adds the milliseconds since sinceMs (a high-resolution counter reading) to counter. */
void addElapsed (double& counter, double sinceMs);

/** Traces a paint that took over 20 ms, with the times of its parts. */
void traceSlowPaint (double paintStartMs, double shadowMs, double panelMs, double headerMs, double bodyMs);

/** Measures how long the message thread takes to answer and traces every answer over 50 ms; waits
    at most 8 s for one answer, so that a longer stall shows as one line every 8 s. */
class Watchdog final : public juce::Thread
{
public:
    Watchdog();
    ~Watchdog() override;

    void run() override;
};

/** Makes watchdog the process's one watchdog, deleting the one before (null: just that). */
void replaceWatchdog (std::unique_ptr<Watchdog> watchdog);
} // namespace krtrace
