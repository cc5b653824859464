#pragma once
// The host's editor mode: the plug-in's window on the X display, with audio running behind it in
// real time on a thread of its own, as a DAW shows a plug-in.

#include "HeadlessHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace korvid::host
{
class EditorSession
{
public:
    struct Options
    {
        double openForSeconds = 10.0;
        juce::File screenshot; // an X capture of the window when it closes
        juce::File windowFile; // "<window id> <x> <y> <width> <height>" while it is open
        /** Makes one block of input (the plug-in's channel count, any length). */
        std::function<void (juce::AudioBuffer<float>&)> fillBlock;
        /** When set: what the plug-in put out while the window was open, every block in turn. */
        juce::AudioBuffer<float>* played = nullptr;
    };

    /** Before the plug-in is loaded: its JUCE looks the window manager's atoms up as it starts, and
        on a bare server they exist only once interned. False without a display. */
    static bool prepareDisplay (juce::String& error);

    /** Opens the plug-in's editor (host prepared already) and runs until openForSeconds have passed.
        error says why when the plug-in has no editor, there is no display or the capture failed. */
    static bool run (HeadlessHost& host, double sampleRate, int blockSize, const Options& options, juce::String& error);

    /** Writes an X capture (xwd) of the window with this id to file. */
    static bool capture (juce::uint64 windowId, const juce::File& file, juce::String& error);
};
} // namespace korvid::host
