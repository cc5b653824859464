/*
 * Measures the two typefaces once and then places and draws numbers whose figures keep fixed
 * columns. make takes the height ratios from the JUCE typefaces, opens the numbers font with
 * HarfBuzz for glyph numbers, advances and outlines, and stores them all in ems, so nothing of
 * HarfBuzz is needed afterwards to draw. layoutTabularNumber turns a text into placed glyphs, and
 * drawTabular fills their stored outlines. Both must be given the same scale, since the positions
 * are already scaled and the outlines are not.
 */
#include "FaceTypeMetrics.h"

#include <hb.h>

namespace korvid
{
namespace
{
/** A juce::Path being drawn into by HarfBuzz, in ems with y downwards. */
struct OutlineTarget
{
    juce::Path path;
    float toEm = 1.0f;

    // Font units have y upwards and JUCE has it downwards, hence the minus: at 1000 units per em,
    // (500, 700) becomes (0.5, -0.7).
    juce::Point<float> at (float x, float y) const { return { x * toEm, -y * toEm }; }
};

// HarfBuzz takes plain function pointers, so the lambdas capture nothing and reach the path
// through data, the pointer that outline passes along with the glyph.
hb_draw_funcs_t* makeDrawFunctions()
{
    auto* funcs = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func (
        funcs,
        [] (hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*)
        {
            auto& t = *static_cast<OutlineTarget*> (data);
            t.path.startNewSubPath (t.at (x, y));
        },
        nullptr, nullptr);
    hb_draw_funcs_set_line_to_func (
        funcs,
        [] (hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*)
        {
            auto& t = *static_cast<OutlineTarget*> (data);
            t.path.lineTo (t.at (x, y));
        },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func (
        funcs,
        [] (hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*)
        {
            auto& t = *static_cast<OutlineTarget*> (data);
            t.path.quadraticTo (t.at (cx, cy), t.at (x, y));
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func (
        funcs,
        [] (hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
            float y, void*)
        {
            auto& t = *static_cast<OutlineTarget*> (data);
            t.path.cubicTo (t.at (c1x, c1y), t.at (c2x, c2y), t.at (x, y));
        },
        nullptr, nullptr);
    hb_draw_funcs_set_close_path_func (
        funcs,
        [] (hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*)
        { static_cast<OutlineTarget*> (data)->path.closeSubPath(); },
        nullptr, nullptr);
    // One set serves every later outline call, so it is locked against changes.
    hb_draw_funcs_make_immutable (funcs);
    return funcs;
}

/** The numbers font opened with HarfBuzz for the life of one measurement. */
struct ShapedFont
{
    // The blob refers to the font data without copying or freeing it, so the data must outlive
    // this object.
    explicit ShapedFont (FaceFont data)
        : blob (hb_blob_create (static_cast<const char*> (data.data), (unsigned int) data.size, HB_MEMORY_MODE_READONLY,
                                nullptr, nullptr)),
          face (hb_face_create (blob, 0)), font (hb_font_create (face))
    {
        const auto upem = hb_face_get_upem (face);
        // The test keeps a zero units-per-em value out of the division.
        toEm = upem < 2 ? 1.0f : 1.0f / (float) upem;
    }

    ~ShapedFont()
    {
        hb_font_destroy (font);
        hb_face_destroy (face);
        hb_blob_destroy (blob);
    }

    int nominal (juce::juce_wchar c) const
    {
        // Stays 0, the font's missing-glyph entry, when the font has no glyph for the character.
        hb_codepoint_t glyph = 0;
        hb_font_get_nominal_glyph (font, (hb_codepoint_t) c, &glyph);
        return (int) glyph;
    }

    float advance (int glyph) const
    {
        return (float) hb_font_get_glyph_h_advance (font, (hb_codepoint_t) glyph) * toEm;
    }

    juce::Path outline (int glyph) const
    {
        // Made on the first call and kept until the program ends, so it is never destroyed.
        static hb_draw_funcs_t* const functions = makeDrawFunctions();
        OutlineTarget target;
        target.toEm = toEm;
        hb_font_get_glyph_shape (font, (hb_codepoint_t) glyph, functions, &target);
        return target.path;
    }

    // The order of these three matters: members are initialised as declared, and each is made from
    // the one before.
    hb_blob_t* blob;
    hb_face_t* face;
    hb_font_t* font;
    float toEm = 1.0f;

    JUCE_DECLARE_NON_COPYABLE (ShapedFont)
};
} // namespace

FaceTypeMetrics FaceTypeMetrics::make (FaceFont words, FaceFont numbers)
{
    FaceTypeMetrics m;
    m.wordsTypeface = juce::Typeface::createSystemTypefaceFor (words.data, words.size);
    m.numbersTypeface = juce::Typeface::createSystemTypefaceFor (numbers.data, numbers.size);
    m.wordsXRatio = unitHeight (m.wordsTypeface, "x");
    m.wordsDigitRatio = unitHeight (m.wordsTypeface, "0123456789");
    m.numbersXRatio = unitHeight (m.numbersTypeface, "x");
    m.numbersDigitRatio = unitHeight (m.numbersTypeface, "0123456789");

    const ShapedFont font (numbers);
    // These come from the character map without shaping, so zeroAdvance is the width of the
    // default zero, which may differ from the tabular one.
    m.zeroAdvance = font.advance (font.nominal ('0'));
    m.minusGlyph = font.nominal ('-');
    m.plusGlyph = font.nominal ('+');
    m.minusAdvance = font.advance (m.minusGlyph);
    m.plusAdvance = font.advance (m.plusGlyph);

    auto* buffer = hb_buffer_create();
    // Indices 0 to 9 are the figures and 10 is the point, here shaped between two figures; the
    // closing zero is not read.
    hb_buffer_add_utf8 (buffer, "0123456789.0", -1, 0, -1);
    hb_buffer_guess_segment_properties (buffer);
    const hb_feature_t tabular{ HB_TAG ('t', 'n', 'u', 'm'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END };
    hb_shape (font.font, buffer, &tabular, 1);

    unsigned int count = 0;
    // Both arrays belong to the buffer, so they must be read before it is destroyed.
    const auto* infos = hb_buffer_get_glyph_infos (buffer, &count);
    const auto* positions = hb_buffer_get_glyph_positions (buffer, nullptr);

    // With any other count a glyph's index would no longer tell its character. cellWidth then
    // stays 0, which makes layoutTabularNumber return nothing.
    if (count == 12)
    {
        for (size_t d = 0; d < 10; ++d)
        {
            // After shaping, codepoint holds a glyph number, not a character.
            m.tabularGlyph[d] = (int) infos[d].codepoint;
            m.tabularAdvance[d] = (float) positions[d].x_advance * font.toEm;
            // The widest figure sets the cell, so every figure fits even if the font's advances
            // differ.
            m.cellWidth = juce::jmax (m.cellWidth, m.tabularAdvance[d]);
        }

        m.pointGlyph = (int) infos[10].codepoint;
        m.pointAdvance = (float) positions[10].x_advance * font.toEm;
    }

    hb_buffer_destroy (buffer);

    // Keyed by glyph number, so a glyph that occurs twice is stored once.
    for (const auto glyph : m.tabularGlyph)
        m.outlines[glyph] = font.outline (glyph);

    for (const auto glyph : { m.pointGlyph, m.minusGlyph, m.plusGlyph })
        m.outlines[glyph] = font.outline (glyph);

    return m;
}

std::vector<TabularGlyph> FaceTypeMetrics::layoutTabularNumber (const juce::String& text, float s, float edge) const
{
    std::vector<TabularGlyph> glyphs;

    if (cellWidth <= 0.0f || text.isEmpty())
        return glyphs;

    const auto c = cellWidth * s;

    if (text == "--")
    {
        // With a cell of 6, a minus of 4 and edge 100, the signs start at 95 and 89, each with 1
        // free on both sides.
        const auto minus = minusAdvance * s;
        glyphs.push_back ({ '-', minusGlyph, edge - c + (c - minus) / 2, minus });
        glyphs.push_back ({ '-', minusGlyph, edge - 2 * c + (c - minus) / 2, minus });
        return glyphs;
    }

    auto r = edge;

    // The result runs from the last character to the first. For "-3.5" with edge 100, cell 6,
    // point 3 and minus 4, the 5's cell starts at 94, the point at 91, the 3's cell at 85 and the
    // minus at 81. Texts with equally many decimals thus have their points at the same x.
    for (auto i = text.length(); --i >= 0;)
    {
        const auto ch = text[i];

        if (ch >= '0' && ch <= '9')
        {
            const auto d = (size_t) (ch - '0');
            r -= c;
            glyphs.push_back ({ ch, tabularGlyph[d], r + (c - tabularAdvance[d] * s) / 2, tabularAdvance[d] * s });
            continue;
        }

        // -1 marks a character that has no metrics here; the whole text is then given up, so no
        // partly drawn number appears.
        const auto advance = ch == '.' ? pointAdvance : (ch == '-' ? minusAdvance : (ch == '+' ? plusAdvance : -1.0f));

        if (advance < 0.0f)
            return {};

        r -= advance * s;
        glyphs.push_back ({ ch, ch == '.' ? pointGlyph : (ch == '-' ? minusGlyph : plusGlyph), r, advance * s });
    }

    return glyphs;
}

void FaceTypeMetrics::drawTabular (juce::Graphics& g, const std::vector<TabularGlyph>& glyphs, float s, float y) const
{
    // Scaling comes before moving; the other way round, the position would be scaled too. A glyph
    // without a stored outline is skipped.
    for (const auto& glyph : glyphs)
        if (const auto found = outlines.find (glyph.glyph); found != outlines.end())
            g.fillPath (found->second, juce::AffineTransform::scale (s).translated (glyph.x, y));
}
} // namespace korvid
