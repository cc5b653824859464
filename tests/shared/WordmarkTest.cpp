// The wordmark: fitted and centred in its box, its mark's line growing with it, and the same
// drawing as an SVG renderer makes of the same path data.

#include "shared/Wordmark.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvid;
using korvid::test::runProcess;
using korvid::test::TempFolder;

namespace
{
/** The bounds of the pixels that hold more than half of their colour's opacity. */
juce::Rectangle<int> inkedBounds (const juce::Image& image, std::function<bool (juce::Colour)> counts = {})
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 128 && (! counts || counts (c)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

juce::Image drawn (int width, int height, juce::Rectangle<float> box, juce::Colour background = {})
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    if (! background.isTransparent())
        g.fillAll (background);

    drawWordmark (g, box, juce::Colour (0xff1d1d1b));
    return image;
}

bool isMark (juce::Colour c)
{
    return c.getRed() > 200 && c.getBlue() < 120;
}
} // namespace

TEST (Wordmark, FitsItsBoxByTheTighterSideAndCentresIt)
{
    // The letters and the mark (its line reaching 1.1165 units past the triangle) in design units.
    const auto letters = makeWordmarkPath().getBounds();
    EXPECT_NEAR (letters.getX(), 0.0f, 0.01f);
    EXPECT_NEAR (letters.getY(), 0.0f, 0.01f);
    EXPECT_NEAR (letters.getRight(), 408.2f, 0.05f);
    EXPECT_NEAR (letters.getBottom(), wordmarkHeight, 0.01f);

    struct Case
    {
        const char* what;
        juce::Rectangle<float> box;
        float scale;
    };

    // The design is 3.88 times as wide as it is tall: a box twice that wide takes the height's
    // scale; a box twice as wide as tall is narrower than the design and takes the width's.
    const float height = 100.0f;
    const Case cases[] = {
        { "twice the design's width",
          { 20.0f, 30.0f, 2.0f * wordmarkWidth / wordmarkHeight * height, height },
          height / wordmarkHeight },
        { "twice as wide as tall", { 20.0f, 30.0f, 2.0f * height, height }, 2.0f * height / wordmarkWidth },
        { "exactly the design's shape", { 20.0f, 30.0f, wordmarkWidth, wordmarkHeight }, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = drawn (900, 200, c.box);
        const auto ink = inkedBounds (image).toFloat();
        const auto s = c.scale;
        const auto left = c.box.getCentreX() - s * wordmarkWidth / 2;
        const auto top = c.box.getCentreY() - s * wordmarkHeight / 2;

        EXPECT_NEAR (ink.getX(), left, 1.5f);
        EXPECT_NEAR (ink.getY(), top, 1.5f);
        // The mark's rounded right side is its rightmost ink, the line half outside it.
        EXPECT_NEAR (ink.getRight(), left + s * (540.374f + 1.1165f), 1.5f);
        EXPECT_NEAR (ink.getBottom(), top + s * wordmarkHeight, 1.5f + s * 2.0f);
    }
}

TEST (Wordmark, TheMarksLineGrowsWithTheScale)
{
    // The mark alone: the triangle spans x 448.4 to 540.374; its line adds 1.1165 units each side.
    const auto markWidthAt = [] (float s)
    {
        const auto image =
            drawn ((int) (560 * s), (int) (150 * s), { 0.0f, 0.0f, wordmarkWidth * s, wordmarkHeight * s });
        return (float) inkedBounds (image, isMark).getWidth();
    };

    // The curves' own extent (getBounds counts their control points).
    float left = wordmarkWidth, right = 0.0f;

    for (juce::PathFlatteningIterator i (makeWordmarkTrianglePath()); i.next();)
    {
        left = juce::jmin (left, i.x2);
        right = juce::jmax (right, i.x2);
    }

    // A line of fixed width would add 2.233 pixels at every scale.
    for (const auto s : { 1.0f, 4.0f, 10.0f })
        EXPECT_NEAR (markWidthAt (s), s * (right - left + 2.233f), 1.5f) << "scale " << s;
}

TEST (Wordmark, AnEmptyBoxDrawsNothing)
{
    for (const auto& box : { juce::Rectangle<float> (10, 10, 0, 50), juce::Rectangle<float> (10, 10, 200, 0),
                             juce::Rectangle<float> (10, 10, -5, 50) })
        EXPECT_TRUE (inkedBounds (drawn (300, 100, box)).isEmpty()) << box.toString();
}

TEST (Wordmark, MatchesAnSvgRendererOnTheSamePathData)
{
    TempFolder folder;
    const auto svgFile = folder / "wordmark.svg";
    const auto pngFile = folder / "wordmark.png";

    // The letters as the project keeps them, and the mark as an SVG path of the same numbers.
    const auto mark = R"(<path fill="#e46f40" stroke="#e46f40" stroke-width="2.233" d="M520.724 39.778 L457.22 76.123 )"
                      R"(C448.405 81.168 448.412 93.883 457.232 98.919 L520.736 135.174 C529.488 140.171 540.374 )"
                      R"(133.851 540.374 123.773 L540.374 51.172 C540.374 41.088 529.476 34.769 520.724 39.778Z"/>)";
    svgFile.replaceWithText (
        juce::File (ORVO_WORDMARK_SVG).loadFileAsString().replace ("</svg>", juce::String (mark) + "</svg>"));

    const int width = 1083, height = 279; // 2 pixels per unit
    const auto rendered = runProcess ({ ORVO_RSVG_CONVERT, "-w", juce::String (width), "-h", juce::String (height),
                                        "-b", "white", "-o", pngFile.getFullPathName(), svgFile.getFullPathName() });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    const auto reference = juce::ImageFileFormat::loadFrom (pngFile);
    ASSERT_EQ (reference.getWidth(), width);
    ASSERT_EQ (reference.getHeight(), height);

    const auto ours = drawn (width, height, { 0.0f, 0.0f, (float) width, (float) height }, juce::Colours::white);
    int far = 0;
    double total = 0;

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto a = ours.getPixelAt (x, y), b = reference.getPixelAt (x, y);
            const int d = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
                          std::abs (a.getBlue() - b.getBlue());
            total += d;
            far += d > 3 * 96 ? 1 : 0; // more than a third of the way between ink and paper
        }

    // Edges are anti-aliased differently; the shapes must agree.
    EXPECT_LT (total / (width * height), 2.0);
    EXPECT_LT (far, width * height / 2000) << "pixels far from the renderer's";
}

TEST (Wordmark, TheVersionTextIsTheProjectsVersion)
{
    EXPECT_EQ (versionText(), "2.0.2");
}
