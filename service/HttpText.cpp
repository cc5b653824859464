/*
 * Converts text to and from the escaped forms of HTTP and HTML and tests text against narrow
 * character rules. parseQuery splits on the raw separators first and runs each piece through
 * percentDecode afterwards, so an escaped "&" or "=" stays inside its key or value. One broken
 * escape there rejects the whole text, not just its pair. No state is kept between calls, and the
 * character tests are plain ASCII comparisons, so the locale plays no part.
 */
#include "HttpText.h"

#include <cstdint>

namespace korvid::service
{
namespace
{
// Gives -1 for a character that is no hex digit, so percentDecode can read both digits first and
// test them together.
int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char lower (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? char (c - 'A' + 'a') : c;
}
}

std::optional<std::string> percentDecode (std::string_view text, bool plusIsBlank)
{
    std::string out;
    out.reserve (text.size());

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (c == '%')
        {
            // An escape needs three bytes counted from the "%". For "%4" only two are left, and
            // reading text[i + 2] would run past the end.
            if (text.size() - i < 3)
                return std::nullopt;

            const auto hi = hexValue (text[i + 1]);
            const auto lo = hexValue (text[i + 2]);

            if (hi < 0 || lo < 0)
                return std::nullopt;

            // "%2F" gives hi 2 and lo 15, so 2 * 16 + 15 = 47, which is "/". Skipping two here
            // plus the loop's own step passes the whole escape.
            out += char ((hi << 4) | lo);
            i += 2;
        }
        else
        {
            out += (plusIsBlank && c == '+') ? ' ' : c;
        }
    }

    return out;
}

std::string percentEncode (std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve (text.size());

    for (const auto c : text)
    {
        // Where char is signed, a byte from 0x80 up is negative and would index outside the digit
        // table. As unsigned, 0xE9 picks digits 14 and 9 and becomes "%E9".
        const auto b = std::uint8_t (c);

        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_'
            || b == '.' || b == '~')
        {
            out += c;
        }
        else
        {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }

    return out;
}

std::optional<TextPairs> parseQuery (std::string_view text)
{
    TextPairs pairs;

    while (! text.empty())
    {
        const auto amp = text.find ('&');
        const auto item = text.substr (0, amp);
        text = amp == std::string_view::npos ? std::string_view {} : text.substr (amp + 1);

        // Stray separators, as in "a=1&&b=2" or a trailing "&", add no pair.
        if (item.empty())
            continue;

        const auto eq = item.find ('=');
        auto key = percentDecode (item.substr (0, eq), true);
        // Only the first "=" splits, so "a=b=c" has the value "b=c". An item without one, such as
        // "flag", is a key with an empty value.
        auto value = percentDecode (eq == std::string_view::npos ? std::string_view {} : item.substr (eq + 1), true);

        if (! key || ! value)
            return std::nullopt;

        pairs.emplace_back (std::move (*key), std::move (*value));
    }

    return pairs;
}

std::optional<std::string> valueOf (const TextPairs& pairs, std::string_view key)
{
    for (const auto& [k, v] : pairs)
        if (k == key)
            return v;

    return std::nullopt;
}

std::string htmlEscape (std::string_view text)
{
    std::string out;
    out.reserve (text.size());

    for (const auto c : text)
    {
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
                break;
        }
    }

    return out;
}

bool isValidUtf8 (std::string_view text) noexcept
{
    std::size_t i = 0;

    while (i < text.size())
    {
        const auto b = std::uint8_t (text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;

        if (b < 0x80)
        {
            ++i;
            continue;
        }
        else if ((b & 0xe0) == 0xc0)
        {
            extra = 1;
            cp = b & 0x1f;
        }
        else if ((b & 0xf0) == 0xe0)
        {
            extra = 2;
            cp = b & 0x0f;
        }
        else if ((b & 0xf8) == 0xf0)
        {
            extra = 3;
            cp = b & 0x07;
        }
        else
            return false;

        // The lead byte and its extra bytes must all be there: with extra 2, at least three bytes
        // have to remain from i on.
        if (text.size() - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            const auto c = std::uint8_t (text[i + k]);

            if ((c & 0xc0) != 0x80)
                return false;

            cp = (cp << 6) | (c & 0x3f);
        }

        // Indexed by the number of extra bytes: the lowest code point that needs that length. C0
        // 80 decodes to 0, below 0x80, so this overlong form is refused, as are surrogates and
        // values past 0x10ffff.
        static constexpr std::uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };

        if (cp < smallest[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

bool isPrintableToken (std::string_view text) noexcept
{
    if (text.empty())
        return false;

    // Bytes from 0x80 up fail either way: as negative values where char is signed, as values above
    // "~" where it is not.
    for (const auto c : text)
        if (c <= ' ' || c > '~')
            return false;

    return true;
}

bool isPin (std::string_view text, std::size_t maxLength) noexcept
{
    if (text.size() > maxLength)
        return false;

    for (const auto c : text)
        if (c < '0' || c > '9')
            return false;

    return true;
}

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower (a[i]) != lower (b[i]))
            return false;

    return true;
}
}
