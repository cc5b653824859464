/*
 * Turns plain numbers and names into the short strings shown on the face, keeping no state between
 * calls. formatReadout builds on formatSignedDb and formatLine on kiloHertzText, so a change to
 * either inner format shows in both results. Values that cannot be shown become a fallback text,
 * not an error. formatReadout also writes to the caller's colour.
 */
#include "FaceFormats.h"

#include <cmath>

namespace korvid
{
namespace
{
const juce::Colour dimTarget (26, 26, 25);
constexpr float dimAmount = 0.55f;
const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

// Far beyond any take or reference, and far inside a 64-bit count of seconds.
constexpr double longestSeconds = 1.0e12;
} // namespace

juce::String formatSignedDb (double v)
{
    // The sign threshold is half of the last digit shown, so what rounds to zero gets no plus:
    // 0.04 gives "0.0", 0.06 gives "+0.1".
    const juce::String text (v, 1);
    return v > 0.05 ? "+" + text : text;
}

juce::String formatMinutesSeconds (double seconds)
{
    // Clamping comes before the cast because converting a NaN, an infinity or a too large double
    // to an integer is undefined.
    const auto s = std::isfinite (seconds) && seconds > 0.0 ? juce::jmin (seconds, longestSeconds) : 0.0;
    const auto whole = (juce::int64) std::floor (s);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String formatReadout (bool valid, double value, bool referenceSide, ReadoutSides sides, juce::Colour& colour)
{
    const bool notHeard = referenceSide ? ! sides.audible : sides.audible;

    if (sides.loaded && notHeard)
        colour = colour.interpolatedWith (dimTarget, dimAmount);

    return valid ? formatSignedDb (value) : juce::String ("--");
}

juce::String kiloHertzText (double sampleRate)
{
    const auto r = sampleRate / 1000.0;

    // Written as a negated comparison so that NaN also ends here.
    if (! (r > 0.0))
        return {};

    return r == std::floor (r) ? juce::String ((juce::int64) r) : juce::String (r, 1);
}

juce::String formatLine (double sampleRate)
{
    const auto r = kiloHertzText (sampleRate);
    return (r.isEmpty() ? juce::String ("48") : r) + " kHz 24-bit";
}

juce::String fitText (const juce::String& text, const juce::Font& font, float width)
{
    const auto fits = [&] (const juce::String& t) { return font.getStringWidthFloat (t) <= width; };

    if (fits (text))
        return text;

    // A dot at index 0 does not count, so ".wav" is all base and has no extension.
    const auto dot = text.lastIndexOfChar ('.');
    const auto base = dot > 0 ? text.substring (0, dot) : text;
    const auto extension = dot > 0 ? text.substring (dot) : juce::String();
    const auto tail = base.substring (juce::jmax (0, base.length() - 4)) + extension;

    // Tries the longest start first: "Interview.wav" has the tail "view.wav" and begins with
    // "Inter…view.wav". A base under four characters skips the loop.
    for (int n = base.length() - 4; n >= 0; --n)
        if (const auto candidate = base.substring (0, n) + ellipsis + tail; fits (candidate))
            return candidate;

    auto rest = tail;

    // One character is kept even if it is too wide, so the result can exceed width.
    while (rest.length() >= 2 && ! fits (ellipsis + rest))
        rest = rest.substring (1);

    return ellipsis + rest;
}
} // namespace korvid
