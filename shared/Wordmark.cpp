/*
 * Draws the wordmark from two paths that are built once and then reused: the letters come from an
 * SVG compiled into the program, the triangle from fixed points. Both use the units of one design
 * box, so drawWordmark fits them into a rectangle with a single transform. versionText stands
 * apart and joins the build's version strings.
 */
#include "Wordmark.h"

#include <WordmarkData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace korvid
{
namespace
{
constexpr float markStroke = 2.233f;

juce::Path readLetters()
{
    const auto document =
        juce::parseXML (juce::String::fromUTF8 (wordmarkData::wordmark_svg, wordmarkData::wordmark_svgSize));

    // If the parse or the lookup fails, the path stays empty and a release build draws the mark
    // alone.
    if (document != nullptr)
        if (const auto* letters = document->getChildByAttribute ("id", "letters"))
            return juce::Drawable::parseSVGPath (letters->getStringAttribute ("d"));

    jassertfalse; // the drawing compiled in lost its letters
    return {};
}

juce::Path makeTriangle()
{
    juce::Path p;
    p.startNewSubPath (520.724f, 39.778f);
    p.lineTo (457.22f, 76.123f);
    // Each curve rounds one corner, starting and ending where the straight sides stop short of it.
    p.cubicTo (448.405f, 81.168f, 448.412f, 93.883f, 457.232f, 98.919f);
    p.lineTo (520.736f, 135.174f);
    p.cubicTo (529.488f, 140.171f, 540.374f, 133.851f, 540.374f, 123.773f);
    p.lineTo (540.374f, 51.172f);
    p.cubicTo (540.374f, 41.088f, 529.476f, 34.769f, 520.724f, 39.778f);
    p.closeSubPath();
    return p;
}
} // namespace

const juce::Path& makeWordmarkPath()
{
    static const juce::Path letters = readLetters();
    return letters;
}

const juce::Path& makeWordmarkTrianglePath()
{
    static const juce::Path triangle = makeTriangle();
    return triangle;
}

void drawWordmark (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
{
    // The smaller ratio keeps the proportions: in a box of the design height and twice its width,
    // s is 1 and the spare width is halved between the sides.
    const auto s = juce::jmin (r.getHeight() / wordmarkHeight, r.getWidth() / wordmarkWidth);

    if (! std::isfinite (s) || s <= 0.0f)
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (s).translated (r.getCentreX() - s * wordmarkWidth / 2,
                                                                 r.getCentreY() - s * wordmarkHeight / 2));
    g.setColour (colour);
    g.fillPath (makeWordmarkPath());
    g.setColour (wordmarkMarkColour);
    g.fillPath (makeWordmarkTrianglePath());
    // In the transformed context, so that the line grows with the mark.
    g.strokePath (makeWordmarkTrianglePath(), juce::PathStrokeType (markStroke));
}

juce::String versionText()
{
    const juce::String extra (ORVO_VERSION_EXTRA);
    return extra.isEmpty() ? juce::String (ORVO_VERSION) : juce::String (ORVO_VERSION) + " " + extra;
}
} // namespace korvid
