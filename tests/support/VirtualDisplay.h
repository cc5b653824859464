#pragma once
// A virtual X display of the test process's own, for tests that open windows.

namespace korvid::test
{
/** Starts an Xvfb on first use and points DISPLAY at it for this process and the programs it
    starts; the server goes with the process. Xvfb picks a display number no other server uses
    (-displayfd), keeps its atoms when its last client goes (-noreset), and gets the window manager's
    atoms interned before any window. False when no server could be started. */
bool useVirtualDisplay();
} // namespace korvid::test
