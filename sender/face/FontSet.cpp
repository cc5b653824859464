/*
 * Makes one typeface per slot from compiled-in data and derives sized, kerned fonts from them. The
 * constructor goes through fontData for each slot, while font and styleTextField end in fontFrom,
 * which sets height and kerning in one place.
 */
#include "FontSet.h"

#include <FontSetFonts.h>

namespace korvid
{
namespace
{
struct EmbeddedFont
{
    const char* data;
    int size;
};

// Indexed by Slot, so the rows must stay in the enum's order; a swapped row would give a slot the
// wrong typeface.
const std::array<EmbeddedFont, FontSet::numSlots> embedded{ {
    { fontSetFonts::fontset0_font, fontSetFonts::fontset0_fontSize },
    { fontSetFonts::fontset1_font, fontSetFonts::fontset1_fontSize },
    { fontSetFonts::fontset2_font, fontSetFonts::fontset2_fontSize },
    { fontSetFonts::fontset3_font, fontSetFonts::fontset3_fontSize },
    { fontSetFonts::fontset4_font, fontSetFonts::fontset4_fontSize },
    { fontSetFonts::fontset5_font, fontSetFonts::fontset5_fontSize },
    { fontSetFonts::fontset6_font, fontSetFonts::fontset6_fontSize },
    { fontSetFonts::fontset7_font, fontSetFonts::fontset7_fontSize },
    { fontSetFonts::fontset8_font, fontSetFonts::fontset8_fontSize },
    { fontSetFonts::fontset9_font, fontSetFonts::fontset9_fontSize },
} };

constexpr float fieldFontHeight = 15.0f;
constexpr float fieldLineHeight = 20.0f;
} // namespace

FontSet::FontSet()
{
    for (size_t slot = 0; slot < typefaces.size(); ++slot)
    {
        const auto data = fontData ((Slot) slot);
        typefaces[slot] = juce::Typeface::createSystemTypefaceFor (data.data, data.size);
    }
}

FaceFont FontSet::fontData (Slot slot)
{
    // A slot out of range is clamped, so numSlots yields the last font and the array is not
    // overrun.
    const auto& font = embedded[(size_t) juce::jlimit (0, numSlots - 1, (int) slot)];
    return { font.data, (size_t) font.size };
}

FontSet::~FontSet()
{
    // Typefaces are reference-counted: this drops the set's share, and a Font still holding one
    // keeps it alive.
    for (auto slot = typefaces.rbegin(); slot != typefaces.rend(); ++slot)
        *slot = nullptr;
}

juce::Font FontSet::font (const juce::Typeface::Ptr& typeface, float height)
{
    return fontFrom (typeface, height, menuKerning);
}

juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float h, float k)
{
    // JUCE's Font takes no empty typeface; the set's are never empty unless the data were damaged.
    juce::Font font = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    font.setHeight (h);

    // JUCE takes the kerning as a proportion of the font's height, so k is rescaled by requested
    // over reported height. When both are 15 the factor is k itself; the floor of 1 keeps tiny
    // heights from inflating it.
    if (k != 0.0f)
        font.setExtraKerningFactor (k * h / juce::jmax (font.getHeight(), 1.0f));

    return font;
}

void styleTextField (juce::TextEditor& field, const FontSet& fonts)
{
    const auto font = FontSet::font (fonts[FontSet::semibold], fieldFontHeight);
    // Changes the text already in the field as well as what is typed later.
    field.applyFontToAllText (font);
    field.setBorder ({});
    field.setJustification (juce::Justification::centredLeft);
    // A font taller than the line gets an indent of 0, not a negative one.
    field.setIndents (0, juce::jmax (0, juce::roundToInt ((fieldLineHeight - font.getHeight()) / 2.0f)));
}
} // namespace korvid
