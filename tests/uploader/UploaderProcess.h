#pragma once
// The built orvo Uploader as a child process of a test, on the test's display and environment,
// with its output in a file, stopped with a signal the way a session ends it.

#include "tests/support/ChildProcesses.h"
#include "tests/support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace korvid::test
{
juce::File uploaderExecutable();

class UploaderProcess
{
public:
    /** Starts the program with the environment of this process. */
    UploaderProcess();
    /** Kills it when it still runs. */
    ~UploaderProcess();

    bool running() const noexcept { return pid > 0; }
    int processId() const noexcept { return pid; }
    juce::String output() const { return log.loadFileAsString(); }

    /** Sends the signal and waits up to timeoutMs for the program to end; its exit code (nothing
        when it did not end in time or was killed by a signal). */
    std::optional<int> stop (int signal, int timeoutMs);

    /** Waits up to timeoutMs for the program to end by itself; its exit code. */
    std::optional<int> waitForExit (int timeoutMs);

    /** The names of the program's threads. */
    juce::StringArray threadNames() const;

private:
    TempFolder folder;
    juce::File log = folder / "output.txt";
    int pid = -1;

    JUCE_DECLARE_NON_COPYABLE (UploaderProcess)
};

/** A virtual X display of the test's own (never display 0), set as DISPLAY for the scope and for
    the programs the test starts. */
class VirtualDisplay
{
public:
    VirtualDisplay();
    /** Ends the server in order, so that it removes its lock and socket. */
    ~VirtualDisplay();

    /** Whether the server came up. */
    bool ready() const noexcept { return display != nullptr; }

private:
    int server = -1;
    std::unique_ptr<ScopedEnvironmentVariable> display;

    JUCE_DECLARE_NON_COPYABLE (VirtualDisplay)
};

/** Polls the condition until it holds (true) or timeoutMs have passed (false). */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000);

/** Whether the display shows a window of that name (it is mapped and viewable). */
bool windowIsViewable (const juce::String& name);
} // namespace korvid::test
