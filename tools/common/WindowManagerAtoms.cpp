/*
 * Opens a short-lived connection to the X server and interns a fixed list of atom names, so that
 * later JUCE lookups find them.
 */
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

namespace korvid::tools
{
bool internWindowManagerAtoms (juce::String& error)
{
    // The names JUCE's X11 windowing looks up without creating them.
    static const char* const names[] = {
        "WM_PROTOCOLS",
        "WM_TAKE_FOCUS",
        "WM_DELETE_WINDOW",
        "_NET_WM_PING",
        "WM_CHANGE_STATE",
        "WM_STATE",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_FULLSCREEN",
        "_NET_FRAME_EXTENTS",
        "_NET_WORKAREA",
        "_MOTIF_WM_HINTS",
        "_NET_WM_ALLOWED_ACTIONS",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_COMBO",
    };

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        error = "no X display: set DISPLAY (Xvfb -noreset -displayfd 1 starts one)";
        return false;
    }

    // The False is only_if_exists: a name the server lacks is created, and one it already has is
    // simply looked up, so running this twice does no harm.
    for (const auto* name : names)
        XInternAtom (display, name, False);

    XSync (display, False);
    XCloseDisplay (display);
    return true;
}
} // namespace korvid::tools
