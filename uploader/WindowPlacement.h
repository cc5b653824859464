#pragma once
// Where the uploader's window opens: where the user left it, kept on the screen it is on, or else
// centred under the pointer (where the tray icon was clicked) at the top of that screen.

#include <juce_graphics/juce_graphics.h>

#include <optional>

struct ScreenArea
{
    juce::Rectangle<int> total; // the whole display
    juce::Rectangle<int> user;  // without task bars and docks
};

inline constexpr int helperWindowWidth = 388;
inline constexpr int helperWindowHeight = 388;

/** The window's bounds for its height, from the stored top-left corner (when both keys exist) and
    the pointer, on the given screens. */
juce::Rectangle<int> placeHelperWindow (std::optional<juce::Point<int>> stored, juce::Point<int> mouse, int height,
                                        const juce::Array<ScreenArea>& screens);
