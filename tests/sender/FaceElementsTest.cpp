// The words.json element walk on small fixtures: colours, the big readouts in their tabular cells
// (checked against hb-shape on the same font), the knob pointer, the chevron, and elements whose
// numbers are not fit to draw with.

#include "sender/face/FaceElements.h"
#include "tests/support/TestSupport.h"

#include <hb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvid;

namespace
{
// Built from the two fonts on first use and then shared, so the layout under test and the expected
// values rest on the same metrics.
const FaceTypeMetrics& metrics()
{
    static const auto m = FaceTypeMetrics::make (wordsFont(), numbersFont());
    return m;
}

FaceElement element (const juce::String& json)
{
    return FaceElement::read (juce::JSON::parse (json));
}

/** The figures' and points' x positions of text shaped with tnum by hb-shape, in ems from the first
    glyph's origin. */
std::vector<float> shapedPositions (const juce::String& text)
{
    // The font is written to disk because hb-shape reads a file. The folder is declared first so
    // that it outlives both the process and the HarfBuzz face opened on that file.
    korvid::test::TempFolder temp;
    const auto fontFile = temp / "numbers.font";
    const auto data = numbersFont();
    fontFile.replaceWithData (data.data, data.size);

    const auto result = korvid::test::runProcess ({ ORVO_HB_SHAPE, "--output-format=json", "--no-glyph-names",
                                                    "--features=tnum", "--text=" + text, fontFile.getFullPathName() });
    // An EXPECT and not an ASSERT, since GoogleTest's fatal checks can't be used in a function
    // that returns a value.
    EXPECT_EQ (result.exitCode, 0) << result.output;

    auto* blob = hb_blob_create_from_file (fontFile.getFullPathName().toRawUTF8());
    auto* face = hb_face_create (blob, 0);
    // hb-shape reports positions in font units; dividing by the units per em makes them
    // independent of the size.
    const auto unitsPerEm = (float) hb_face_get_upem (face);
    hb_face_destroy (face);
    hb_blob_destroy (blob);

    std::vector<float> positions;
    float x = 0;

    const auto shaped = juce::JSON::parse (result.output);

    // Output that is not a JSON array gives an empty list, which the caller catches by comparing
    // lengths.
    if (shaped.getArray() == nullptr)
        return positions;

    for (const auto& glyph : *shaped.getArray())
    {
        // The offset dx moves only the drawn glyph, while the advance ax moves the pen for the
        // glyphs after it. So dx goes into the position but not into the running x.
        positions.push_back ((x + (float) (int) glyph["dx"]) / unitsPerEm);
        x += (float) (int) glyph["ax"];
    }

    return positions;
}

/** An element source that answers the binds from a table and counts what it is asked. */
struct TableSource final : ElementSource
{
    std::map<juce::String, juce::String> texts;
    // The binds in the order they were asked for, including those the table doesn't hold, so a
    // test can also prove that nothing was asked.
    juce::StringArray asked;
    double delay = 0;
    bool delayOn = true;

    juce::String bindText (const juce::String& bind, juce::Colour&, bool& shown) override
    {
        asked.add (bind);
        // Looked up with count first, because operator[] on a map would insert an empty text for
        // an unknown bind and make it count as shown the next time.
        shown = texts.count (bind) > 0;
        return shown ? texts[bind] : juce::String();
    }

    // The gain field stays closed and level elements draw nothing, which keeps the image to what
    // drawElements paints itself.
    bool isGainFieldOpen() const override { return false; }
    void drawGainEntry (juce::Graphics&, float, const juce::String&, const juce::Font&, juce::Colour) override {}
    void drawLevelElement (juce::Graphics&, const FaceElement&) override {}
    double delayMs() const override { return delay; }
    bool isDelayOn() const override { return delayOn; }
};

juce::Image draw (const juce::String& words, TableSource& source)
{
    // The image starts out cleared, so any pixel with an alpha above 0 was painted by an element.
    juce::Image image (juce::Image::ARGB, 120, 60, true);
    juce::Graphics g (image);
    drawElements (g, readElements (juce::JSON::parse (words)), metrics(), source);
    return image;
}

/** The centre of the rightmost glyph of c (glyphs are placed right to left); NaN when none. */
float centreOf (const std::vector<TabularGlyph>& glyphs, juce::juce_wchar c)
{
    for (const auto& glyph : glyphs)
        if (glyph.character == c)
            return glyph.x + glyph.width / 2;

    // A comparison with NaN is false, so EXPECT_NEAR fails when the character is missing, even if
    // it is missing from both readouts.
    return std::numeric_limits<float>::quiet_NaN();
}

// Pixels per unit of the metrics at the element's size: the digit height gives the font height,
// and the width of a "0" at that height is divided by its advance in the metrics. The element must
// have a digit_height, which is read without a check.
float scaleOf (const FaceElement& e)
{
    const auto height = (float) (*e.digitHeight / (double) metrics().numbersDigitRatio);
    return juce::Font (metrics().numbersTypeface).withHeight (height).getStringWidthFloat ("0") / metrics().zeroAdvance;
}
} // namespace

TEST (FaceElements, ColoursReadAsOpaqueRgbOrWithTheirOwnAlpha)
{
    // Six digits are opaque RGB, with or without the hash sign; eight digits carry their alpha in
    // front.
    const struct
    {
        const char* text;
        juce::uint32 argb;
    } cases[] = { { "1d1d1b", 0xff1d1d1b }, { "#1d1d1b", 0xff1d1d1b }, { "ff1d1d1b", 0xff1d1d1b },
                  { "801d1d1b", 0x801d1d1b }, { "", 0x000000ff } };

    for (const auto& c : cases)
        EXPECT_EQ (faceColour (c.text).getARGB(), c.argb) << c.text;

    EXPECT_EQ (faceColour ("none").getAlpha(), 0);

    // An element that names no colour is transparent, not black.
    EXPECT_EQ (element (R"({"kind": "rect", "box": [0, 0, 4, 4]})").colour.getAlpha(), 0);

    TableSource source;
    const auto image = draw (R"({"elements": [{"kind": "rect", "box": [0, 0, 10, 10], "colour": "801d1d1b"},
                                              {"kind": "rect", "box": [20, 0, 10, 10]}]})",
                             source);
    // The pixels lie inside the two rectangles. The first keeps its half alpha over the cleared
    // image, and the second, without a colour, leaves no trace.
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0x80);
    EXPECT_EQ (image.getPixelAt (25, 5).getAlpha(), 0);
}

TEST (FaceElements, TheNumbersFontHasTabularFigures)
{
    const auto& m = metrics();
    ASSERT_GT (m.cellWidth, 0.0f);
    ASSERT_GT (m.pointAdvance, 0.0f);
    ASSERT_GT (m.minusAdvance, 0.0f);

    // All ten figures must fill the same cell, or a readout would shift sideways as its value
    // changes.
    for (size_t d = 0; d < 10; ++d)
        EXPECT_FLOAT_EQ (m.tabularAdvance[d], m.cellWidth) << d;
}

TEST (FaceElements, ReadoutsOfOneSideShareTheirDecimalPoint)
{
    const std::vector<FaceElement> elements = {
        element (R"({"kind": "text", "bind": "out_lufs_i", "weight": "number", "digit_height": 12, "align": "r", "x": 200, "y": 50})"),
        element (R"({"kind": "text", "bind": "out_lufs_s", "weight": "number", "digit_height": 8, "align": "r", "x": 190, "y": 80})"),
    };
    const auto groups = readoutGroups (elements, metrics());
    ASSERT_EQ (groups.size(), 1u);
    // Readouts are grouped by the start of their bind, here "out_". The common edge is 200, the x
    // of the first element and not the 190 of the smaller one.
    EXPECT_FLOAT_EQ (groups.at ("out_").edge, 200.0f);

    const auto big = layoutReadout (elements[0], "-14.2", metrics(), groups);
    const auto small = layoutReadout (elements[1], "-9.8", metrics(), groups);
    ASSERT_FALSE (big.empty());
    ASSERT_FALSE (small.empty());

    // The sizes and the x values differ, yet the points line up, so the smaller readout is placed
    // by its group and not by its own x.
    EXPECT_NEAR (centreOf (big, '.'), centreOf (small, '.'), 0.001);

    // The larger one ends at its x: its last figure fills the last cell.
    const auto s = scaleOf (elements[0]);
    // Glyphs are placed right to left, so the front of the list is the last figure.
    EXPECT_NEAR (big.front().x + metrics().cellWidth * s, 200.0f, 0.001);
}

TEST (FaceElements, ALeftAlignedReadoutReservesASignThreeFiguresAndAPoint)
{
    const std::vector<FaceElement> elements = {
        element (R"({"kind": "text", "bind": "ref_dbtp", "weight": "number", "digit_height": 10, "align": "l", "x": 100, "y": 20})"),
    };
    const auto& m = metrics();
    const auto s = scaleOf (elements[0]);
    // The x is the left end here, so the right edge has to be worked out from the widest text
    // allowed for, such as "-14.2": one minus, three figures and a point.
    const auto end = 100.0f + (3 * m.cellWidth + m.minusAdvance + m.pointAdvance) * s;
    const auto groups = readoutGroups (elements, m);
    EXPECT_NEAR (groups.at ("ref_").edge, end, 0.001);

    // "--" fills the two rightmost cells, a minus centred in each.
    const auto dashes = layoutReadout (elements[0], "--", m, groups);
    ASSERT_EQ (dashes.size(), 2u);
    const auto c = m.cellWidth * s;
    // Counted from the right edge, the first cell has its centre half a cell in and the second one
    // and a half cells in.
    EXPECT_NEAR (dashes[0].x + dashes[0].width / 2, end - c / 2, 0.001);
    EXPECT_NEAR (dashes[1].x + dashes[1].width / 2, end - 1.5f * c, 0.001);
    EXPECT_EQ (dashes[0].glyph, m.minusGlyph);

    // Anything but figures, signs and the point falls back to the plain layout.
    EXPECT_TRUE (layoutReadout (elements[0], "1.5 dB", m, groups).empty());
    // Words are never tabular, and neither is a readout outside the table.
    auto words = elements[0];
    // Without the number weight even a text made only of figures and a point gets no cells.
    words.weight = "";
    EXPECT_TRUE (layoutReadout (words, "1.5", m, groups).empty());
}

TEST (FaceElements, SignedReadoutsKeepTheirFiguresWhereHbShapePutsThem)
{
    const std::vector<FaceElement> elements = {
        element (R"({"kind": "text", "bind": "out_dbtp", "weight": "number", "digit_height": 10, "align": "r", "x": 300, "y": 20})"),
    };
    const auto groups = readoutGroups (elements, metrics());
    const auto s = scaleOf (elements[0]);

    for (const juce::String text : { "+1.5", "-12.3", "+10.0" })
    {
        auto glyphs = layoutReadout (elements[0], text, metrics(), groups);
        ASSERT_EQ ((int) glyphs.size(), text.length()) << text;
        // The layout runs right to left and hb-shape's output left to right. Once reversed, an
        // index means the same character in both.
        std::reverse (glyphs.begin(), glyphs.end());
        const auto shaped = shapedPositions (text);
        // The loop below indexes both lists, so unequal lengths must stop the test here.
        ASSERT_EQ (shaped.size(), glyphs.size());

        // From the first figure on, the cells and the point sit where the shaper puts them.
        for (size_t i = 2; i < glyphs.size(); ++i)
            EXPECT_NEAR ((glyphs[i].x - glyphs[1].x) / s, shaped[i] - shaped[1], 0.0005) << text << " glyph " << i;

        // The position alone wouldn't tell a proportional figure from a tabular one, so the glyph
        // itself is checked too.
        EXPECT_EQ (glyphs.back().glyph, metrics().tabularGlyph[(size_t) (text.getLastCharacter() - '0')]);
    }
}

TEST (FaceElements, TheKnobPointerTurnsWithTheDelay)
{
    const struct
    {
        double delayMs;
        // Degrees run counterclockwise from the right. The turn spans 300 degrees, and 500 ms, a
        // quarter of the 2000 ms range, already stands at its middle. Delays outside the range
        // stop at its ends: -50 points where 0 does, and 5000 where 2000 does.
        double degrees;
    } cases[] = { { 0.0, 240.0 }, { 500.0, 90.0 }, { 2000.0, -60.0 }, { -50.0, 240.0 }, { 5000.0, -60.0 } };

    for (const auto& c : cases)
    {
        const auto pointer = knobPointer (c.delayMs, true);
        const auto a = juce::degreesToRadians (c.degrees);
        // The pointer runs from radius 6 to 12.5 around (778.5, 353). The sine is subtracted
        // because y grows downwards: at 500 ms the line goes straight up, from y 347 to y 340.5.
        EXPECT_NEAR (pointer.line.getStartX(), 778.5 + 6 * std::cos (a), 0.001) << c.delayMs;
        EXPECT_NEAR (pointer.line.getStartY(), 353.0 - 6 * std::sin (a), 0.001) << c.delayMs;
        EXPECT_NEAR (pointer.line.getEndX(), 778.5 + 12.5 * std::cos (a), 0.001) << c.delayMs;
        EXPECT_NEAR (pointer.line.getEndY(), 353.0 - 12.5 * std::sin (a), 0.001) << c.delayMs;
        EXPECT_EQ (pointer.alphaFactor, 1.0f);
    }

    // With the delay off the pointer is still there, only fainter.
    EXPECT_FLOAT_EQ (knobPointer (500.0, false).alphaFactor, 0.4f);
}

TEST (FaceElements, AChevronPointsWithinItsOuterSize)
{
    const auto down = chevronPath (element (R"({"kind": "chevron", "up": false, "cx": 50, "cy": 20, "w": 10, "h": 6, "line": 2})"));
    juce::Path::Iterator points (down);
    std::vector<juce::Point<float>> corners;

    while (points.next())
        corners.push_back ({ points.x1, points.y1 });

    // Three points mean a start and two strokes, with no closing line back.
    ASSERT_EQ (corners.size(), 3u);
    EXPECT_EQ (corners[0], juce::Point<float> (46, 18));
    EXPECT_EQ (corners[1], juce::Point<float> (50, 22));
    EXPECT_EQ (corners[2], juce::Point<float> (54, 18));

    const auto up = chevronPath (element (R"({"kind": "chevron", "up": true, "cx": 50, "cy": 20, "w": 10, "h": 6, "line": 2})"));
    // Turned upwards, the chevron keeps the same inset box.
    EXPECT_EQ (up.getBounds(), juce::Rectangle<float> (46, 18, 8, 4));
}

TEST (FaceElements, AnElementWithNumbersUnfitToDrawWithDrawsNothing)
{
    TableSource source;
    // This text is there to be shown, so only the unfit digit height can keep the readout from
    // being drawn.
    source.texts["out_lufs_i"] = "-14.0";
    // 1e999 and 1e400 lie beyond the range of a double. 100001 is an ordinary number but still too
    // large to draw with, so a check for finite values alone would not be enough.
    const auto image = draw (R"({"elements": [
        {"kind": "rect", "box": [0, 0, 10, 10], "colour": "ff0000"},
        {"kind": "rect", "box": [20, 0, 1e999, 10], "colour": "ff0000"},
        {"kind": "rect", "box": [40, 0, 10, 100001], "colour": "ff0000"},
        {"kind": "line", "points": [[60, 5], [-1e999, 5]], "width": 2, "colour": "ff0000"},
        {"kind": "text", "bind": "out_lufs_i", "digit_height": 1e999, "weight": "number", "x": 80, "y": 20},
        {"kind": "text", "bind": "ref_lufs_i", "x_height": 8, "x": 80, "y": 1e400},
        {"kind": "chevron", "cx": 100, "cy": 5, "w": 1e999, "h": 6, "line": 2, "colour": "ff0000"},
        {"kind": "logo", "box": [0, 30, 1e999, 20]}]})",
                             source);

    // The fit element is still drawn; the bad ones after it don't spoil the rest of the list.
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xffff0000));

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = y < 12 ? 12 : 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

    // An unfit element is passed over before its bind is asked for, so the source never hears of
    // it.
    EXPECT_TRUE (source.asked.isEmpty());

    // Nor does any lookup find it.
    const auto elements = readElements (juce::JSON::parse (R"({"elements": [{"kind": "logo", "box": [0, 0, 1e999, 1]}]})"));
    EXPECT_TRUE (logoBox (elements).isEmpty());
}

TEST (FaceElements, LookupsFindTheFirstMatchingElement)
{
    const auto elements = readElements (juce::JSON::parse (R"({"elements": [
        {"kind": "text", "text": "stream", "role": "label", "box": [1, 2, 3, 4]},
        {"kind": "text", "text": "stream", "role": "label", "box": [9, 9, 9, 9]},
        {"kind": "text", "text": "record", "box": [5, 5, 5, 5]},
        {"kind": "logo", "box": [10, 20, 30, 40]},
        {"kind": "meter", "bind": "meter_ref", "box": [7, 7, 7, 7]}]})"));

    // Two labels share this text and the first in the list wins.
    EXPECT_EQ (labelBox (elements, "stream"), juce::Rectangle<float> (1, 2, 3, 4));
    // The text matches, but without the label role the element is not a label, so the box is
    // empty.
    EXPECT_TRUE (labelBox (elements, "record").isEmpty());
    EXPECT_EQ (logoBox (elements), juce::Rectangle<float> (10, 20, 30, 40));
    EXPECT_EQ (elementBoxForBind (elements, "meter_ref"), juce::Rectangle<float> (7, 7, 7, 7));
    EXPECT_TRUE (elementBoxForBind (elements, "meter_out").isEmpty());
    // JSON without an "elements" entry gives an empty list.
    EXPECT_TRUE (readElements (juce::JSON::parse (R"({"no_elements": []})")).empty());
}
