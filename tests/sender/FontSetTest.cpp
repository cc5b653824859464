// The sender face's font set: ten typefaces of the expected kinds and weights in their order, and
// the font helpers as JUCE itself measures them.

#include "sender/face/FontSet.h"

#include <gtest/gtest.h>
#include <hb.h>

using namespace korvid;

namespace
{
// Compares the font data of each slot, read independently with HarfBuzz, with the typefaces JUCE
// made from them, then checks the kerning and text field helpers built on top. HarfBuzz supplies
// weight and advances, JUCE the family names and text widths, so a slot holding the wrong font
// shows up on one side or the other. Each test creates the JUCE initialiser before its FontSet, so
// the fonts are released before JUCE shuts down.
struct FontFacts
{
    // Stays 0 when the table is too short to hold a weight, which matches none of the expected
    // values.
    int weight = 0;
    bool monospaced = false;
};

/** The OS/2 weight class and whether 'i' and 'W' advance alike, read with HarfBuzz from the data. */
FontFacts factsOf (FaceFont data)
{
    // The blob refers to the font bytes without owning them: no destroy callback is given, so the
    // data must outlive every object made from it here.
    auto* blob = hb_blob_create (static_cast<const char*> (data.data), (unsigned int) data.size,
                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    auto* face = hb_face_create (blob, 0);
    auto* font = hb_font_create (face);
    // This returns a reference of its own, which has to be released separately from the face.
    auto* os2 = hb_face_reference_table (face, HB_TAG ('O', 'S', '/', '2'));
    unsigned int length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*> (hb_blob_get_data (os2, &length));

    FontFacts facts;
    // The weight class is a big-endian 16-bit number at offset 4, hence the need for six bytes:
    // 0x01 and 0x90 give 400.
    facts.weight = length >= 6 ? (bytes[4] << 8 | bytes[5]) : 0;

    hb_codepoint_t i = 0, w = 0;
    hb_font_get_nominal_glyph (font, 'i', &i);
    hb_font_get_nominal_glyph (font, 'W', &w);
    // A narrow and a wide letter advance equally only in a monospaced font; in a proportional one
    // these two lie far apart.
    facts.monospaced = hb_font_get_glyph_h_advance (font, i) == hb_font_get_glyph_h_advance (font, w);

    hb_blob_destroy (os2);
    hb_font_destroy (font);
    hb_face_destroy (face);
    hb_blob_destroy (blob);
    return facts;
}
} // namespace

TEST (FontSet, TenTypefacesOfTheirKindsAndWeightsInOrder)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const FontSet fonts;

    struct Expected
    {
        FontSet::Slot slot;
        int weight;
        bool monospaced;
    };

    const Expected table[] = {
        { FontSet::extraLight, 200, false },       { FontSet::light, 300, false },
        { FontSet::regular, 400, false },          { FontSet::medium, 500, false },
        { FontSet::semibold, 600, false },         { FontSet::bold, 700, false },
        { FontSet::monoRegular, 400, true },       { FontSet::monoMedium, 500, true },
        { FontSet::condensedRegular, 400, false }, { FontSet::condensedMedium, 500, false },
    };

    // These two names stand for their families in the loop below, which is why they must differ
    // first.
    const auto textFamily = fonts[FontSet::regular]->getName();
    const auto condensedFamily = fonts[FontSet::condensedRegular]->getName();
    EXPECT_NE (textFamily, condensedFamily);

    for (const auto& e : table)
    {
        SCOPED_TRACE ("slot " + std::to_string ((int) e.slot));
        // Fatal, because the typeface is dereferenced further down.
        ASSERT_NE (fonts[e.slot], nullptr);
        const auto facts = factsOf (FontSet::fontData (e.slot));
        EXPECT_EQ (facts.weight, e.weight);
        EXPECT_EQ (facts.monospaced, e.monospaced);

        // The typeface JUCE made is the one the data hold: one family per kind.
        const auto family = fonts[e.slot]->getName();
        // Both checks rely on the slot order: text weights up to bold, then the two mono slots,
        // then the condensed ones. A mono slot must match neither family, since both comparisons
        // are then false.
        EXPECT_EQ (family == textFamily, e.slot <= FontSet::bold);
        EXPECT_EQ (family == condensedFamily, e.slot >= FontSet::condensedRegular);
    }

    // A condensed text is narrower than the same text in the regular family.
    const auto width = [&] (FontSet::Slot slot)
    { return fontFrom (fonts[slot], 20.0f, 0.0f).getStringWidthFloat ("condensed text"); };
    // The 5 % margin asks for a clearly condensed face, not just a slightly different one.
    EXPECT_LT (width (FontSet::condensedRegular), 0.95f * width (FontSet::regular));
}

TEST (FontSet, KerningScalesWithTheHeightTheFontReports)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const FontSet fonts;
    const auto& face = fonts[FontSet::regular];
    const juce::String text ("kerning");

    // k × h / max(H, 1): JUCE keeps heights of 0.1 and more as given.
    struct Case
    {
        float h, k, factor;
    };

    // From height 1 upwards the height cancels out and the factor is k itself: -0.01 × 20 / 20 =
    // -0.01. Below 1 the divisor stays at 1, so a height of 0.5 gives -0.01 × 0.5 / 1 = -0.005.
    for (const auto& c : { Case{ 20.0f, -0.01f, -0.01f }, Case{ 5.758f, -0.015f, -0.015f },
                           Case{ 0.5f, -0.01f, -0.005f }, Case{ 12.0f, 0.0f, 0.0f } })
    {
        const auto font = fontFrom (face, c.h, c.k);
        EXPECT_FLOAT_EQ (font.getHeight(), c.h);
        EXPECT_NEAR (font.getExtraKerningFactor(), c.factor, 1.0e-6f) << "h " << c.h << " k " << c.k;

        // What JUCE measures: every character closer by factor × height.
        const auto plain = fontFrom (face, c.h, 0.0f).getStringWidthFloat (text);
        EXPECT_NEAR (font.getStringWidthFloat (text), plain + (float) text.length() * c.factor * c.h, 0.01f);
    }

    // The helper without a kerning argument applies the menu kerning, which a height of 13 leaves
    // unscaled.
    EXPECT_NEAR (FontSet::font (face, 13.0f).getExtraKerningFactor(), FontSet::menuKerning, 1.0e-7f);
}

TEST (FontSet, StyledTextFieldsTakeTheCommonLook)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const FontSet fonts;
    juce::TextEditor field;
    field.setText ("a name");
    styleTextField (field, fonts);

    const auto font = field.getFont();
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    // The family name alone would not tell semibold from the other text weights, which share it,
    // so the style is compared as well.
    EXPECT_EQ (font.getTypefaceName(), fonts[FontSet::semibold]->getName());
    EXPECT_EQ (font.getTypefaceStyle(), fonts[FontSet::semibold]->getStyle());
    EXPECT_NEAR (font.getExtraKerningFactor(), FontSet::menuKerning, 1.0e-7f);
    EXPECT_EQ (field.getBorder(), juce::BorderSize<int>());
    EXPECT_EQ (field.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_EQ (field.getLeftIndent(), 0);
    EXPECT_EQ (field.getTopIndent(), 2) << "(20 - 15) / 2, its half rounded to the even neighbour as JUCE rounds";
}
