/*
 * Turns the JSON description of the face into elements and draws them in list order.
 * FaceElement::read checks the numbers once and marks an element unusable if one is unfit, and
 * both the drawing and the lookups then skip it. Live values such as bound texts, levels and the
 * delay come from the ElementSource at drawing time. Large readouts are measured as a group before
 * anything is drawn, because a smaller one is placed by the largest of its side.
 */
#include "FaceElements.h"

#include "shared/FaceArt.h"
#include "shared/Wordmark.h"

#include <cmath>
#include <map>

namespace korvid
{
namespace
{
constexpr double largestUnits = 100000.0;
const juce::Colour logoInk (0xff1d1d1b);

/** An element of a JSON array, or void (JUCE's own operator[] dereferences a missing array). */
juce::var item (const juce::var& array, int index)
{
    // A value that is no array and an index out of range both give void, which NumberReader turns
    // into 0.
    if (const auto* items = array.getArray(); items != nullptr && juce::isPositiveAndBelow (index, items->size()))
        return items->getReference (index);

    return {};
}

/** Reads numbers and notes whether any is unfit to draw with. */
struct NumberReader
{
    // Once false it stays false, so one reader used for a whole element gives a verdict on all its
    // numbers.
    bool usable = true;

    double operator() (const juce::var& value)
    {
        // A missing number is allowed and reads as 0, since each kind of element carries only some
        // of the fields.
        if (value.isVoid())
            return 0.0;

        const auto v = static_cast<double> (value);

        // Both NaN and infinity fail here, as does a size beyond the limit; the 0 returned keeps
        // the rest of the reading going.
        if (! std::isfinite (v) || std::abs (v) > largestUnits)
        {
            usable = false;
            return 0.0;
        }

        return v;
    }

    /** Every number of an array of pairs, such as a line's points or a meter's columns. */
    void checkPairs (const juce::var& array)
    {
        if (const auto* items = array.getArray())
            for (const auto& pair : *items)
                for (int i = 0; i < 2; ++i)
                    (*this) (item (pair, i));
    }
};

bool endsWithAny (const juce::String& text, std::initializer_list<const char*> ends)
{
    for (const auto* end : ends)
        if (text.endsWith (end))
            return true;

    return false;
}

juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height)
{
    // Without a typeface the default font stands in, so text is still drawn.
    return (typeface != nullptr ? juce::Font (typeface) : juce::Font()).withHeight (height);
}

/** A side's big readouts: the largest one's scale and its right edge. */
struct ReadoutGroup
{
    float scale = 0;
    float edge = 0;
};

using ReadoutGroups = std::map<juce::String, ReadoutGroup>;

/** The numbers font sized for a readout's figures, and its em in design units; nothing when the
    sizes give no drawable font. */
struct ReadoutFont
{
    juce::Font font;
    float scale = 0;
};

std::optional<ReadoutFont> sizedFont (const FaceElement& e, const FaceTypeMetrics& m)
{
    const bool numbers = e.weight == "number";
    const auto& typeface = numbers ? m.numbersTypeface : m.wordsTypeface;
    const auto ratio = e.digitHeight ? (numbers ? m.numbersDigitRatio : m.wordsDigitRatio)
                                     : (numbers ? m.numbersXRatio : m.wordsXRatio);
    // The ratio is a digit's or an x's share of the font height: a digit height of 14 with a ratio
    // of 0.7 asks for a font 20 high.
    const auto height = (float) ((e.digitHeight ? *e.digitHeight : e.xHeight) / (double) ratio);

    // Catches a ratio of 0, which gives infinity or NaN, and an element with no height at all.
    if (! std::isfinite (height) || height <= 0.0f)
        return std::nullopt;

    ReadoutFont sized{ fontOf (typeface, height), 0.0f };

    // Compares the drawn width of a 0 with its advance in design units. Without that advance the
    // scale stays 0.
    if (m.zeroAdvance > 0.0f)
        sized.scale = sized.font.getStringWidthFloat ("0") / m.zeroAdvance;

    return sized;
}

// Finds the largest readout of each side. The first four characters of the bind, "ref_" or "out_",
// are the key.
ReadoutGroups readoutGroups (const std::vector<FaceElement>& elements, const FaceTypeMetrics& m)
{
    ReadoutGroups groups;

    for (const auto& e : elements)
    {
        if (! e.usable || ! e.isBigReadout() || ! e.digitHeight)
            continue;

        // Measured as if set in the numbers font, whatever its own weight, so that the scales in a
        // group can be compared.
        auto numbersOnly = e;
        numbersOnly.weight = "number";
        const auto sized = sizedFont (numbersOnly, m);
        auto& group = groups[e.bind.substring (0, 4)];

        // Strictly larger, so of two readouts with equal scale the first in the list sets the
        // edge.
        if (sized && sized->scale > group.scale)
        {
            group.scale = sized->scale;
            // A left-aligned readout gets its right edge from room for three digits, a minus and a
            // point. With advances of 600, 600 and 300, a scale of 0.02 and x at 100, the edge is
            // 154. Otherwise x is taken as the edge itself.
            group.edge =
                e.x + (e.align == "l" ? (3 * m.cellWidth + m.minusAdvance + m.pointAdvance) * sized->scale : 0.0f);
        }
    }

    return groups;
}

void drawText (juce::Graphics& g, const FaceElement& e, const FaceTypeMetrics& m, const ReadoutGroups& groups,
               ElementSource& source)
{
    auto text = e.text;
    auto colour = e.colour;
    bool shown = true;

    // The source supplies the text and may also change the colour or hide the element.
    if (e.bind.isNotEmpty())
        text = source.bindText (e.bind, colour, shown);

    // An empty offset_value goes on while its field is open, because the entry is drawn at the end
    // of this function.
    if (! shown || (text.isEmpty() && ! (e.bind == "offset_value" && source.isGainFieldOpen())))
        return;

    const auto sized = sizedFont (e, m);

    if (! sized)
        return;

    const auto& font = sized->font;
    juce::GlyphArrangement line;
    line.addLineOfText (font, text, 0.0f, 0.0f);
    const auto w = line.getBoundingBox (0, -1, true).getWidth();
    const auto left = e.align == "c" ? e.x - w / 2 : (e.align == "r" ? e.x - w : e.x);
    // For "s", y is the baseline. Otherwise y is the middle of the text: an ascent of 16 and a
    // descent of 4 put the baseline 6 below it.
    const auto baseline = e.vertical == "s" ? e.y : e.y + (font.getAscent() - font.getDescent()) / 2;

    g.setColour (colour);
    std::vector<TabularGlyph> tabular;
    const auto group = groups.find (e.bind.substring (0, 4));

    if (e.weight == "number" && e.isBigReadout() && group != groups.end())
    {
        // Worked example: edge 154, cell 600, point 300, group scale 0.02 and own scale 0.01 give
        // 146.5. The middle of the point is then at 139 for both sizes, provided one digit follows
        // it.
        auto edge = group->second.edge;
        const auto groupScale = group->second.scale;
        const auto s = sized->scale;

        // A smaller readout moves so that its decimal point falls under the largest one's.
        if (s < groupScale - 0.001f)
            edge = edge - m.cellWidth * groupScale - m.pointAdvance * groupScale / 2 + m.pointAdvance * s / 2 +
                   m.cellWidth * s;

        tabular = m.layoutTabularNumber (text, s, edge);
        m.drawTabular (g, tabular, s, baseline);
    }

    // Plain text takes this path, and so does a readout for which the tabular layout gave no
    // glyphs.
    if (tabular.empty())
    {
        line.moveRangeOfGlyphs (0, -1, left, baseline);
        line.draw (g);
    }

    if (e.bind == "offset_value")
        source.drawGainEntry (g, left, text, font, colour);
}
} // namespace

FaceElement FaceElement::read (const juce::var& o)
{
    FaceElement e;
    NumberReader number;
    // Kept whole, so that whoever draws the element can read fields that have no member here.
    e.source = o;
    e.kind = o["kind"].toString();
    e.bind = o["bind"].toString();
    e.text = o["text"].toString();
    e.weight = o["weight"].toString();
    e.align = o["align"].toString();
    e.vertical = o["vertical"].toString();
    e.role = o["role"].toString();
    e.colour = faceColour (o["colour"].toString());

    const auto& box = o["box"];
    e.box = { (float) number (item (box, 0)), (float) number (item (box, 1)), (float) number (item (box, 2)),
              (float) number (item (box, 3)) };

    // Set only when the property exists: sizedFont chooses between digit height and x-height by
    // whether this has a value.
    if (o.hasProperty ("digit_height"))
        e.digitHeight = number (o["digit_height"]);

    e.xHeight = number (o["x_height"]);
    e.x = (float) number (o["x"]);
    e.y = (float) number (o["y"]);
    e.up = (bool) o["up"];
    e.cx = (float) number (o["cx"]);
    e.cy = (float) number (o["cy"]);
    e.w = (float) number (o["w"]);
    e.h = (float) number (o["h"]);
    e.line = number (o["line"]);
    e.width = number (o["width"]);

    const auto& points = o["points"];

    // Takes two points at most and stops at the first entry that is no array, so a line may end up
    // with fewer than two.
    for (int i = 0; i < 2 && item (points, i).isArray(); ++i)
        e.points.push_back (
            { (float) number (item (item (points, i), 0)), (float) number (item (item (points, i), 1)) });

    // The meter's own numbers, read where it is drawn, count here too.
    for (const auto* name : { "top", "bottom", "pitch", "segment" })
        number (o[name]);

    number.checkPairs (o["columns"]);
    // Has to come after the last number read, or an unfit value further down would go unnoticed.
    e.usable = number.usable;
    return e;
}

// Accepts binds such as "ref_lufs_i" or "out_dbtp": a side at the front and a measure at the end.
bool FaceElement::isBigReadout() const
{
    return kind == "text" && (bind.startsWith ("ref_") || bind.startsWith ("out_")) && bind != "out_over" &&
           endsWithAny (bind, { "_lufs_i", "_lufs_s", "_dbtp" });
}

std::vector<FaceElement> readElements (const juce::var& words)
{
    std::vector<FaceElement> elements;

    if (const auto* list = words["elements"].getArray())
    {
        elements.reserve ((size_t) list->size());

        for (const auto& object : *list)
            elements.push_back (FaceElement::read (object));
    }

    return elements;
}

// Characters that are no hex digits are skipped. Six digits get full opacity from the leading
// "ff"; with eight, the shifts push that "ff" out and the text's own alpha counts. An empty text
// leaves alpha at 0, which is transparent.
juce::Colour faceColour (const juce::String& text)
{
    juce::uint32 argb = 0;

    for (const auto c : "ff" + text)
        if (const auto digit = juce::CharacterFunctions::getHexDigitValue (c); digit >= 0)
            argb = (argb << 4) | (juce::uint32) digit;

    return juce::Colour (argb);
}

// Gives the first usable match, or an empty rectangle when there is none.
juce::Rectangle<float> elementBoxForBind (const std::vector<FaceElement>& elements, const juce::String& bind)
{
    for (const auto& e : elements)
        if (e.usable && e.bind == bind)
            return e.box;

    return {};
}

juce::Rectangle<float> labelBox (const std::vector<FaceElement>& elements, const juce::String& text)
{
    for (const auto& e : elements)
        if (e.usable && e.kind == "text" && e.role == "label" && e.text == text)
            return e.box;

    return {};
}

juce::Rectangle<float> logoBox (const std::vector<FaceElement>& elements)
{
    for (const auto& e : elements)
        if (e.usable && e.kind == "logo")
            return e.box;

    return {};
}

juce::Rectangle<float> keyRect (const FaceArt& art, int state, const juce::String& name)
{
    for (const auto& key : art.state (state).keys)
    {
        if (key.name != name)
            continue;

        if (key.kind != "fader")
            return key.bounds();

        // A fader's area is its whole travel, with half a key added at each end: a slot from 100
        // to 180 and a key 20 high give 90 to 190.
        const auto slot = art.trimSlot (state, name);
        return { key.x, slot.getY() - key.h / 2, key.w, slot.getHeight() + key.h };
    }

    return {};
}

float availableTextWidth (const std::vector<FaceElement>& elements, const FaceArt& art, int state,
                          const juce::String& bind)
{
    // The last usable match counts here, unlike in the box lookups above. With no match x is taken
    // as 0.
    const FaceElement* last = nullptr;

    for (const auto& e : elements)
        if (e.usable && e.bind == bind)
            last = &e;

    const auto x = last != nullptr ? last->x : 0.0f;

    if (bind == "selected_name")
    {
        if (elements.empty())
            return 250.0f;

        const auto l = keyRect (art, state, "lamp_match"), r = keyRect (art, state, "lamp_sync");
        // The text grows to both sides of x, so the narrower side counts twice. With x at 400, a
        // left lamp ending at 300 and a right one starting at 520, the gaps are 94 and 114 and the
        // width is 188.
        return 2.0f * juce::jmin (r.getX() - 6.0f - x, x - l.getRight() - 6.0f);
    }

    // Other texts may run up to 6 units before the first chevron that has no bind; 250 is the
    // fallback.
    for (const auto& e : elements)
        if (e.usable && e.kind == "chevron" && e.bind.isEmpty())
            return e.box.getX() - 6.0f - x;

    return 250.0f;
}

juce::Path chevronPath (const FaceElement& e)
{
    // The stroke adds half its thickness on each side, so that much is taken off: a width of 10
    // with a line of 2 puts the ends 4 from the centre.
    const auto s = (e.w - (float) e.line) / 2;
    // y grows downward, so a negative d puts the tip above the centre.
    const auto d = (e.h - (float) e.line) / 2 * (e.up ? -1.0f : 1.0f);
    juce::Path p;
    p.startNewSubPath (e.cx - s, e.cy - d);
    p.lineTo (e.cx, e.cy + d);
    p.lineTo (e.cx + s, e.cy - d);
    return p;
}

KnobPointer knobPointer (double delayMs, bool delayOn)
{
    // A delay that is not finite counts as 0, and others are held to 0 to 2000 ms before they
    // become a fraction.
    const auto v = (std::isfinite (delayMs) ? juce::jlimit (0.0, 2000.0, delayMs) : 0.0) / 2000.0;
    // The square root gives short delays more of the 300 degree turn: 500 ms is a quarter of the
    // range but half the turn, 90 degrees, straight up. Zero points to the lower left at 240
    // degrees, the maximum to the lower right at -60.
    const auto a = juce::degreesToRadians (240.0 - 300.0 * std::sqrt (v));
    const auto at = [a] (double r)
    { return juce::Point<float> ((float) (778.5 + r * std::cos (a)), (float) (353.0 - r * std::sin (a))); };
    return { { at (6.0), at (12.5) }, delayOn ? 1.0f : 0.4f };
}

void drawElements (juce::Graphics& g, const std::vector<FaceElement>& elements, const FaceTypeMetrics& metrics,
                   ElementSource& source)
{
    // Worked out over the whole list first, since a small readout may come before the largest one.
    const auto groups = readoutGroups (elements, metrics);

    for (const auto& e : elements)
    {
        if (! e.usable)
            continue;

        if (e.kind == "text")
        {
            drawText (g, e, metrics, groups, source);
        }
        else if (e.kind == "logo")
        {
            drawWordmark (g, e.box, logoInk);
        }
        else if (e.kind == "chevron")
        {
            g.setColour (e.colour);
            g.strokePath (chevronPath (e), juce::PathStrokeType ((float) e.line, juce::PathStrokeType::curved,
                                                                 juce::PathStrokeType::rounded));
        }
        else if (e.kind == "rect")
        {
            // These two fills follow a live value, so the source draws them; other rectangles are
            // painted just as described.
            if (e.bind == "trim_ref_fill" || e.bind == "trim_out_fill")
            {
                source.drawLevelElement (g, e);
            }
            else
            {
                g.setColour (e.colour);
                g.fillRect (e.box);
            }
        }
        else if (e.kind == "line")
        {
            // Both points are used below, so a line with fewer is skipped, even a knob pointer
            // whose own points would be replaced.
            if (e.points.size() < 2)
                continue;

            auto line = juce::Line<float> (e.points[0], e.points[1]);
            auto colour = e.colour;

            if (e.bind == "knob_pointer")
            {
                // The described line is replaced by one computed from the current delay, and
                // dimmed to 0.4 of its alpha while the delay is off.
                const auto pointer = knobPointer (source.delayMs(), source.isDelayOn());
                line = pointer.line;
                colour = colour.withMultipliedAlpha (pointer.alphaFactor);
            }

            g.setColour (colour);
            g.drawLine (line, (float) e.width);
        }
        else if (e.kind == "meter" || e.kind == "waveform")
        {
            source.drawLevelElement (g, e);
        }
    }
}
} // namespace korvid
