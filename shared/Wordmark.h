#pragma once
// The wordmark: the product's name in lower case followed by the orange triangle mark, drawn at
// any size. The receiver and the uploader draw it too, and the settings texts show versionText.

#include <juce_graphics/juce_graphics.h>

namespace korvid
{
/** The wordmark's design box, in its own units: the letters span x 0 to about 408.2, the mark the
    rest. */
inline constexpr float wordmarkWidth = 541.491f;
inline constexpr float wordmarkHeight = 139.513f;
inline const juce::Colour wordmarkMarkColour{ 0xffe46f40 };

/** The letters, one group of closed sub-paths per letter, filled with the non-zero rule. Made
    once per process on first use; any thread. */
const juce::Path& makeWordmarkPath();

/** The left-pointing triangle mark with its rounded corners. Made once per process; any thread. */
const juce::Path& makeWordmarkTrianglePath();

/** The wordmark fitted into r and centred in it: the letters in colour, the mark filled and
    stroked (2.233 units, scaled with it) in the mark's orange. Nothing for an empty r. */
void drawWordmark (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour);

/** The project's version ("2.0.2"), then a blank and the build's extra text when there is one. */
juce::String versionText();
} // namespace korvid
