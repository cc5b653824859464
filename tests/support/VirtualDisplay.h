#pragma once
// A virtual X display of the test process's own, for tests that open windows.

#include <string>
#include <sys/types.h>

namespace korvid::test
{
/** An Xvfb server a test started, and the display number it listens on. */
struct XvfbServer
{
    pid_t pid = -1;
    std::string number;
};

/** Starts an Xvfb on a free display number other than 0 (JUCE opens ":0.0" in a program without
    $DISPLAY, and a headless test beside this one would reach the server and die with it); it keeps
    its atoms when its last client goes (-noreset). The pid is -1 when none could be started. */
XvfbServer startXvfb();

/** Starts an Xvfb on first use and points DISPLAY at it for this process and the programs it
    starts; the server goes with the process. The window manager's atoms are interned before any
    window. False when no server could be started. */
bool useVirtualDisplay();
} // namespace korvid::test
