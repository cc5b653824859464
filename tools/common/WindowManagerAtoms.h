#pragma once
// JUCE 7 asks the X server for the window manager's atoms only if they exist, and a window's first
// properties then name atom 0: on a fresh server with no window manager (Xvfb), a program that is
// not a JUCEApplication dies with BadAtom at its first window. Interning them first cures it.

#include <juce_core/juce_core.h>

namespace korvid::tools
{
/** Interns the atoms JUCE's windows take only when they exist, on $DISPLAY. They stay while the
    server lives (Xvfb only with -noreset, since it resets when its last client goes). False, with
    error set, when there is no display. */
bool internWindowManagerAtoms (juce::String& error);
} // namespace korvid::tools
