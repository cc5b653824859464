// The texts the sender face writes from numbers and names, and the room a bound name gets, as
// tables of cases; widths are what JUCE itself measures in the face's words font.

#include "sender/face/FaceElements.h"
#include "sender/face/FaceFormats.h"
#include "shared/FaceArt.h"
#include "shared/FaceTypefaces.h"

#include <gtest/gtest.h>

#include <limits>

using namespace korvid;

namespace
{
// Runs the sender face's text helpers over tables of inputs and compares the whole strings they
// return. The fitting test measures the result it wants in the same font it hands to fitText, so
// its cases hold whatever the typeface's metrics are. The last test builds a small layout from
// lamp keys and JSON elements and checks the room left for a bound name. Nothing is carried from
// one test to the next.
const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

// Measuring and fitting must share this font and height: with another one, the widths from widthOf
// would no longer mark the point where a character stops fitting.
juce::Font nameFont()
{
    return juce::Font (orvoType::wordsTypeface()).withHeight (11.0f);
}

float widthOf (const juce::String& text)
{
    return nameFont().getStringWidthFloat (text);
}
} // namespace

TEST (FaceFormats, SignedDecibelsKeepOneDecimalAndAPlusAboveAHalfTenth)
{
    // The sign and the rounding have separate thresholds: 0.05 already rounds up to "0.1" but gets
    // no plus, while 0.06 gets one. Negative values keep their own minus.
    const struct
    {
        double value;
        const char* text;
    } cases[] = { { 1.0, "+1.0" },    { 0.05, "0.1" },     { 0.06, "+0.1" }, { 0.0, "0.0" },
                  { -3.4, "-3.4" },   { -12.34, "-12.3" }, { 12.36, "+12.4" } };

    for (const auto& c : cases)
        EXPECT_EQ (formatSignedDb (c.value), c.text) << c.value;
}

TEST (FaceFormats, MinutesAndSecondsCountWholeSecondsFromZero)
{
    // Seconds are cut, not rounded, so 59.9 stays at 0:59. Minutes never roll over into hours:
    // 3700 = 61 × 60 + 40 gives 61:40. Negative and non-finite times read as zero.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = { { 0.0, "0:00" },
                  { -3.0, "0:00" },
                  { 59.9, "0:59" },
                  { 125.0, "2:05" },
                  { 3600.0, "60:00" },
                  { 3700.0, "61:40" },
                  { std::numeric_limits<double>::quiet_NaN(), "0:00" },
                  { std::numeric_limits<double>::infinity(), "0:00" } };

    for (const auto& c : cases)
        EXPECT_EQ (formatMinutesSeconds (c.seconds), c.text) << c.seconds;
}

TEST (FaceFormats, ReadoutsDimTheSideNotHeardWhileAReferenceIsLoaded)
{
    const juce::Colour ink (200, 100, 50);
    // The dimmed colour lies 55 % of the way from the ink to a near-black, so a red of 200 ends at
    // about 104.
    const auto dimmed = ink.interpolatedWith (juce::Colour (26, 26, 25), 0.55f);
    // The eight rows are all combinations of the three flags. A readout is dimmed only when a
    // reference is loaded and the audible side is not its own, that is, when referenceSide and
    // audible differ.
    const struct
    {
        bool referenceSide, loaded, audible;
        juce::Colour expected;
    } cases[] = {
        { true, false, false, ink },    { false, false, false, ink },  { true, true, false, dimmed },
        { true, true, true, ink },      { false, true, true, dimmed }, { false, true, false, ink },
        { true, false, true, ink },     { false, false, true, ink },
    };

    for (const auto& c : cases)
    {
        // formatReadout writes to the colour it is given, so each case starts again from the ink;
        // otherwise one dimmed row would darken the next.
        auto colour = ink;
        EXPECT_EQ (formatReadout (true, -14.26, c.referenceSide, { c.loaded, c.audible }, colour), "-14.3");
        EXPECT_EQ (colour, c.expected) << c.referenceSide << c.loaded << c.audible;
    }

    auto colour = ink;
    // Without a valid value the text is two dashes, whatever number is passed along.
    EXPECT_EQ (formatReadout (false, -14.26, true, {}, colour), "--");
    EXPECT_EQ (formatReadout (true, 2.0, false, {}, colour), "+2.0");
}

TEST (FaceFormats, TheFormatLineWritesTheRateInKilohertz)
{
    // Whole kilohertz lose their decimal and 44.1 keeps it. A rate of zero, below zero or NaN
    // splits the two helpers: the format line falls back to 48 kHz, while the bare number is left
    // empty.
    const struct
    {
        double rate;
        const char* line;
        const char* kiloHertz;
    } cases[] = { { 48000.0, "48 kHz 24-bit", "48" },    { 44100.0, "44.1 kHz 24-bit", "44.1" },
                  { 96000.0, "96 kHz 24-bit", "96" },    { 88200.0, "88.2 kHz 24-bit", "88.2" },
                  { 0.0, "48 kHz 24-bit", "" },          { -1.0, "48 kHz 24-bit", "" },
                  { std::numeric_limits<double>::quiet_NaN(), "48 kHz 24-bit", "" } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (formatLine (c.rate), c.line) << c.rate;
        EXPECT_EQ (kiloHertzText (c.rate), c.kiloHertz) << c.rate;
    }
}

TEST (FaceFormats, FittedNamesKeepTheirStartTheirTailAndTheirExtension)
{
    const juce::String name = "my_long_reference_final.wav";
    // The limit is inclusive: a name exactly as wide as its room comes back uncut.
    EXPECT_EQ (fitText (name, nameFont(), widthOf (name)), name);

    // Narrower than the name: the longest start that fits before "…inal.wav".
    const auto width = widthOf ("my_long_r" + ellipsis + "inal.wav") + 0.01f;
    // The tail is the last four characters before the extension plus the extension itself, "inal"
    // and ".wav". The extra 0.01 keeps float rounding from deciding the case.
    EXPECT_EQ (fitText (name, nameFont(), width), "my_long_r" + ellipsis + "inal.wav");

    // Room for no start at all, then less than the tail: the tail loses its front, down to one.
    EXPECT_EQ (fitText (name, nameFont(), widthOf (ellipsis + "inal.wav") + 0.01f), ellipsis + "inal.wav");
    EXPECT_EQ (fitText (name, nameFont(), widthOf (ellipsis + "l.wav") + 0.01f), ellipsis + "l.wav");
    // The last character stays even where it does not fit, so the result can be wider than the
    // room, and a negative width is handled like a tiny one.
    EXPECT_EQ (fitText (name, nameFont(), 1.0f), ellipsis + "v");
    EXPECT_EQ (fitText (name, nameFont(), -20.0f), ellipsis + "v");

    // No extension: without a ".", and when the only "." is the first character.
    const juce::String plain = "a_reference_without_extension";
    const auto plainWidth = widthOf ("a_ref" + ellipsis + "sion") + 0.01f;
    EXPECT_EQ (fitText (plain, nameFont(), plainWidth), "a_ref" + ellipsis + "sion");
    // Were the leading dot taken as the start of an extension, the whole name would count as tail
    // and no start could be kept.
    const juce::String hidden = ".hidden_reference_name";
    EXPECT_EQ (fitText (hidden, nameFont(), widthOf (".hid" + ellipsis + "name") + 0.01f), ".hid" + ellipsis + "name");
}

TEST (FaceFormats, RoomForABoundTextEndsBeforeTheLampsOrTheChevron)
{
    FaceArt art (juce::File ("/nonexistent/face-art"));
    // The keys are set by hand. The lamps leave a gap from 340, the right edge of the first, to
    // 470, the left edge of the second.
    art.state (1).keys = { { "lamp_match", "lamp", 330.0f, 10.0f, 10.0f, 10.0f },
                           { "lamp_sync", "lamp", 470.0f, 10.0f, 10.0f, 10.0f } };

    // A selected name is centred on its x, so its room is twice the smaller half. A preset name
    // runs right from its x, so only the chevron's left edge bounds it. Both keep 6 clear of their
    // neighbour.
    const auto words = juce::JSON::parse (R"({"elements": [
        {"kind": "text", "bind": "selected_name", "x": 300},
        {"kind": "text", "bind": "selected_name", "x": 400},
        {"kind": "text", "bind": "preset_name", "x": 80},
        {"kind": "chevron", "bind": "menu", "box": [150, 0, 10, 10]},
        {"kind": "chevron", "box": [260, 0, 10, 10]},
        {"kind": "chevron", "box": [270, 0, 10, 10]}]})");
    const auto elements = readElements (words);

    // The last element of the bind counts: 2 × min (470 − 6 − 400, 400 − 340 − 6).
    EXPECT_FLOAT_EQ (availableTextWidth (elements, art, 1, "selected_name"), 108.0f);
    // The first chevron without a bind.
    EXPECT_FLOAT_EQ (availableTextWidth (elements, art, 1, "preset_name"), 260.0f - 6.0f - 80.0f);
    // A bind no element has measures from x = 0.
    EXPECT_FLOAT_EQ (availableTextWidth (elements, art, 1, "nothing"), 254.0f);

    // With no chevron to measure against, the room is a fixed 250, and the element's x of 80 is
    // not subtracted.
    const auto noChevron = readElements (juce::JSON::parse (R"({"elements": [{"kind": "text", "bind": "preset_name", "x": 80}]})"));
    EXPECT_FLOAT_EQ (availableTextWidth (noChevron, art, 1, "preset_name"), 250.0f);
    EXPECT_FLOAT_EQ (availableTextWidth ({}, art, 1, "preset_name"), 250.0f);
    // The lamps alone are not enough: without an element there is no centre to measure from, so
    // the same 250 applies.
    EXPECT_FLOAT_EQ (availableTextWidth ({}, art, 1, "selected_name"), 250.0f);
}
