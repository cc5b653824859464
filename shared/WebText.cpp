/*
 * Converts and checks short pieces of text without keeping any state. The functions stand alone,
 * except that a token cut from a studio address must also pass isPlainToken. A refused input shows
 * only in the return value, as an empty string, zero or false, so callers have to test for it.
 */
#include "WebText.h"

#include <cmath>
#include <limits>

namespace korvid
{
juce::String escapeUrlParameter (const juce::String& text)
{
    static const char* hex = "0123456789ABCDEF";
    juce::String escaped;

    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, so that bytes from 0x80 up index the digit table correctly: "é" is C3 A9 in
        // UTF-8 and becomes "%C3%A9".
        const auto c = (unsigned char) *p;

        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

        if (alphanumeric || c == '_' || c == '-' || c == '.' || c == '~' || c == '(' || c == ')')
            escaped << (char) c;
        else
            escaped << '%' << hex[c >> 4] << hex[c & 15];
    }

    return escaped;
}

juce::String escapeHtml (const juce::String& text)
{
    // The ampersand must go first, or "<" would end up as "&amp;lt;".
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;");
}

bool isPlainToken (const juce::String& token)
{
    if (token.isEmpty())
        return false;

    for (auto c : token)
        if (c <= 0x20 || c >= 0x7f)
            return false;

    return true;
}

juce::String studioTokenOf (const juce::String& address)
{
    if (! address.contains ("#t="))
        return {};

    // Unescaping comes before the check, so a "%0A" is judged as the line break it stands for and
    // refused.
    const auto token = juce::URL::removeEscapeChars (address.fromFirstOccurrenceOf ("#t=", false, false));
    return isPlainToken (token) ? token : juce::String();
}

juce::int64 jsonWholeNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (juce::int64) value;

    if (! value.isDouble())
        return 0;

    const double number = value;

    if (! std::isfinite (number))
        return 0;

    // Beyond ±2^63 the conversion would be undefined.
    constexpr double highest = 9.2e18;
    return number >= highest    ? std::numeric_limits<juce::int64>::max()
           : number <= -highest ? std::numeric_limits<juce::int64>::min()
                                : (juce::int64) number;
}

bool isAddressOnSite (const juce::String& address, const juce::String& site)
{
    const auto lowerAddress = address.toLowerCase();
    // A trailing slash left on the site would make next the first letter of the path, and valid
    // addresses would fail.
    const auto lowerSite = site.toLowerCase().trimCharactersAtEnd ("/");

    if (! (lowerSite.startsWith ("http://") || lowerSite.startsWith ("https://")))
        return false;

    // The site must end where the address's authority ends: "http://a.com" is not "http://a.com.evil".
    if (! lowerAddress.startsWith (lowerSite))
        return false;

    const auto next = address.substring (lowerSite.length(), lowerSite.length() + 1);
    return next.isEmpty() || next == "/" || next == "?" || next == "#";
}
}
