/*
 * Computes the window's bounds without touching the window itself. A stored corner wins if its
 * probe point lies on a screen; otherwise the pointer's screen decides.
 */
#include "WindowPlacement.h"

namespace
{
const ScreenArea* screenContaining (const juce::Array<ScreenArea>& screens, juce::Point<int> point)
{
    // Tests the whole display, so a pointer over a task bar still finds its screen.
    for (const auto& screen : screens)
        if (screen.total.contains (point))
            return &screen;

    return nullptr;
}
} // namespace

juce::Rectangle<int> placeHelperWindow (std::optional<juce::Point<int>> stored, juce::Point<int> mouse, int height,
                                        const juce::Array<ScreenArea>& screens)
{
    constexpr int half = helperWindowWidth / 2;
    constexpr int margin = 6;

    if (stored)
    {
        // Probes the middle of the window's top edge, 8 px down, so a corner slightly off screen
        // still counts.
        if (const auto* screen = screenContaining (screens, { stored->x + half, stored->y + 8 }))
        {
            const auto& u = screen->user;
            // On a user area from 0 to 1920, x stays within 6 to 1526. The jmax keeps the upper
            // limit from falling below the lower when the area is too small.
            const int x =
                juce::jlimit (u.getX() + margin,
                              juce::jmax (u.getX() + margin, u.getRight() - helperWindowWidth - margin), stored->x);
            const int y = juce::jlimit (u.getY() + margin,
                                        juce::jmax (u.getY() + margin, u.getBottom() - height - margin), stored->y);
            return { x, y, helperWindowWidth, height };
        }
    }

    if (const auto* screen = screenContaining (screens, mouse))
    {
        const auto& u = screen->user;
        const int x = mouse.x - half < u.getX() + margin
                          ? u.getX() + margin
                          : juce::jmin (u.getRight() - helperWindowWidth - margin, mouse.x - half);
        return { x, u.getY() + 8, helperWindowWidth, height };
    }

    // No screen holds the pointer, so nothing is clamped.
    return { mouse.x - half, 8, helperWindowWidth, height };
}
