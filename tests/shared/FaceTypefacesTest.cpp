// The face typefaces: one pair per process, handed over safely at shutdown, and fonts that carry
// what the faces write, with tabular figures for the readouts.

#include "shared/FaceTypefaces.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using korvid::test::runProcess;

namespace
{
juce::File writeFont (const korvid::FaceFont& font, const juce::File& file)
{
    file.replaceWithData (font.data, font.size);
    return file;
}

/** The glyphs and advances hb-shape gives text in a font file, with the given features. */
juce::var shape (const juce::File& font, const juce::String& text, const juce::String& features = {})
{
    juce::StringArray command{ ORVO_HB_SHAPE, "--output-format=json", "--no-glyph-names" };

    if (features.isNotEmpty())
        command.add ("--features=" + features);

    command.add (font.getFullPathName());
    command.add (text);
    const auto result = runProcess (command);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return juce::JSON::parse (result.output);
}

int inkedPixels (juce::Typeface::Ptr typeface, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font (typeface).withHeight (24.0f));
        g.drawText (text, image.getBounds(), juce::Justification::centred);
    }
    int inked = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

    return inked;
}
} // namespace

TEST (FaceTypefaces, OneHolderHandsOutTheSameTypefacesUntilShutdown)
{
    auto& first = korvid::orvoType::held();
    EXPECT_EQ (&first, &korvid::orvoType::held());
    const auto words = korvid::orvoType::wordsTypeface();
    const auto numbers = korvid::orvoType::numbersTypeface();
    ASSERT_NE (words, nullptr);
    ASSERT_NE (numbers, nullptr);
    EXPECT_EQ (words, korvid::orvoType::wordsTypeface());
    EXPECT_EQ (numbers, first.numbersTypeface);
    EXPECT_NE (words, numbers);

    juce::DeletedAtShutdown::deleteAll();

    // A fresh holder with fresh typefaces; the reference taken before still draws.
    const auto again = korvid::orvoType::wordsTypeface();
    ASSERT_NE (again, nullptr);
    EXPECT_NE (again, words);
    EXPECT_GT (inkedPixels (words, "sign in"), 50);
    EXPECT_GT (inkedPixels (again, "sign in"), 50);
}

TEST (FaceTypefaces, BothFontsCarryWhatTheFacesWrite)
{
    korvid::test::TempFolder temp;
    const auto words = writeFont (korvid::wordsFont(), temp / "orvowords.font");
    const auto numbers = writeFont (korvid::numbersFont(), temp / "orvonumbers.font");
    const juce::String text =
        juce::String (juce::CharPointer_UTF8 ("0123456789.-+\xe2\x80\xa6\xc3\x97")) + "abcdefghijklmnopqrstuvwxyz";

    for (const auto& font : { words, numbers })
    {
        SCOPED_TRACE (font.getFileName());
        const auto glyphs = shape (font, text);
        ASSERT_TRUE (glyphs.isArray());
        ASSERT_EQ (glyphs.size(), text.length());

        for (int i = 0; i < glyphs.size(); ++i)
            EXPECT_NE ((int) glyphs[i]["g"], 0) << "no glyph for " << text.substring (i, i + 1);
    }
}

TEST (FaceTypefaces, TheNumbersFontHasTabularFigures)
{
    korvid::test::TempFolder temp;
    const auto numbers = writeFont (korvid::numbersFont(), temp / "orvonumbers.font");

    // As the readouts shape them: "0123456789.0" with tnum gives 12 glyphs, the ten figures alike.
    const auto tabular = shape (numbers, "0123456789.0", "tnum");
    ASSERT_TRUE (tabular.isArray());
    ASSERT_EQ (tabular.size(), 12);

    for (int i = 1; i < 10; ++i)
        EXPECT_EQ ((int) tabular[i]["ax"], (int) tabular[0]["ax"]) << "figure " << i;

    // Without the feature the figures are proportional: the feature is what lines them up.
    const auto proportional = shape (numbers, "0123456789");
    bool differ = false;

    for (int i = 1; i < 10; ++i)
        differ = differ || (int) proportional[i]["ax"] != (int) proportional[0]["ax"];

    EXPECT_TRUE (differ);
}
