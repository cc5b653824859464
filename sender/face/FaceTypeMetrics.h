#pragma once
// The face's two typefaces with what its texts are sized and placed by: the heights of "x" and of
// the figures, and the tabular figures of the numbers font (OpenType tnum), shaped with HarfBuzz,
// since JUCE 7 has no shaper and draws glyphs only by character.

#include "shared/FaceTypefaces.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <map>
#include <vector>

namespace korvid
{
/** One glyph of a readout laid out in tabular cells. */
struct TabularGlyph
{
    juce::juce_wchar character = 0;
    int glyph = 0;
    float x = 0, width = 0;
};

struct FaceTypeMetrics
{
    juce::Typeface::Ptr wordsTypeface, numbersTypeface;
    float wordsXRatio = 0, wordsDigitRatio = 0, numbersXRatio = 0, numbersDigitRatio = 0;

    // Advances as fractions of the font height (font units over units per em).
    std::array<int, 10> tabularGlyph{};
    std::array<float, 10> tabularAdvance{};
    float cellWidth = 0;
    int pointGlyph = 0, minusGlyph = 0, plusGlyph = 0;
    float pointAdvance = 0, minusAdvance = 0, plusAdvance = 0, zeroAdvance = 0;

    /** Outlines of the glyphs above, in ems, y downwards. */
    std::map<int, juce::Path> outlines;

    /** Typefaces from the fonts' data, ratios at height 100, and the numbers font shaped; the tabular
        metrics stay 0 when "0123456789.0" does not shape into exactly 12 glyphs. */
    static FaceTypeMetrics make (FaceFont words, FaceFont numbers);

    bool exists() const noexcept { return wordsTypeface != nullptr; }

    /** The text's glyphs placed right to left from edge at scale s (the font's em in design
        units): figures centred in cells of cellWidth × s, ".", "-" and "+" at their own advances;
        "--" as two minus signs in the two rightmost cells. None for an empty text, without the
        tabular metrics, or for any other character. */
    std::vector<TabularGlyph> layoutTabularNumber (const juce::String& text, float s, float edge) const;

    /** Fills the glyphs on baseline y at scale s. */
    void drawTabular (juce::Graphics& g, const std::vector<TabularGlyph>& glyphs, float s, float y) const;
};
} // namespace korvid
