/*
 * Checks where placeHelperWindow puts the window, with a table of pure numbers that needs no real
 * display. Each case gives a stored position or none, the mouse, the window's height and the
 * screens, and one loop compares the resulting rectangle.
 */
#include "uploader/WindowPlacement.h"

#include <gtest/gtest.h>

namespace
{
// The first rectangle is the whole screen, the second the area left free by bars. A mouse at y
// 1070 is on this screen but below its free area, which ends at 1040.
const ScreenArea wide{ { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 } };        // a task bar at the bottom
const ScreenArea small{ { 0, 0, 1280, 720 }, { 0, 28, 1280, 692 } };        // a panel at the top
const ScreenArea right{ { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 } }; // beside wide

struct Case
{
    const char* what;
    std::optional<juce::Point<int>> stored;
    juce::Point<int> mouse;
    int height;
    juce::Array<ScreenArea> screens;
    juce::Rectangle<int> expected;
};
} // namespace

TEST (WindowPlacement, Cases)
{
    // A window is 388 wide and keeps 6 from the free area's edges: on small, 1280 - 394 = 886 is
    // the furthest x and 28 + 6 = 34 the least y. When it is too tall, the top edge wins over the
    // bottom. Under the mouse, x is the mouse less half the width, 960 - 194 = 766, then held
    // inside the edges, and y is 8 below the free area's top. With no screen nothing limits x, so
    // 100 - 194 stays -94.
    const Case cases[] = {
        { "stored, on screen", juce::Point<int> (700, 300), { 5, 5 }, 388, { wide }, { 700, 300, 388, 388 } },
        { "stored, on the second screen",
          juce::Point<int> (2500, 100),
          { 5, 5 },
          388,
          { wide, right },
          { 2500, 100, 388, 388 } },
        { "stored, past the right and bottom of a smaller screen",
          juce::Point<int> (1000, 600),
          { 5, 5 },
          388,
          { small },
          { 1280 - 394, 28 + 692 - 388 - 6, 388, 388 } },
        { "stored, above the user area", juce::Point<int> (10, 0), { 5, 5 }, 388, { small }, { 10, 34, 388, 388 } },
        { "stored, a window taller than the screen",
          juce::Point<int> (10, 100),
          { 5, 5 },
          900,
          { small },
          { 10, 34, 388, 900 } },
        { "stored, on no display: under the mouse",
          juce::Point<int> (5000, 100),
          { 960, 1070 },
          388,
          { wide },
          { 960 - 194, 8, 388, 388 } },
        { "mouse in the middle", std::nullopt, { 960, 1070 }, 388, { wide }, { 766, 8, 388, 388 } },
        { "mouse at the left edge", std::nullopt, { 20, 1070 }, 388, { wide }, { 6, 8, 388, 388 } },
        { "mouse at the right edge", std::nullopt, { 1915, 1070 }, 388, { wide }, { 1920 - 394, 8, 388, 388 } },
        { "mouse at the right edge of the second screen",
          std::nullopt,
          { 3190, 10 },
          388,
          { wide, right },
          { 3200 - 394, 8, 388, 388 } },
        { "mouse on the screen with a top panel", std::nullopt, { 600, 5 }, 388, { small }, { 406, 36, 388, 388 } },
        { "no display at all", std::nullopt, { 100, 50 }, 388, {}, { -94, 8, 388, 388 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (placeHelperWindow (c.stored, c.mouse, c.height, c.screens), c.expected) << c.what;
}
