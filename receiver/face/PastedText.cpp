/*
 * Sorts pasted text by its shape, in an order that matters: empty first, then a link, then
 * anything with a colon as an address, and the rest as a live code. Links must come before
 * addresses because "://" holds a colon too. Text that fails the test of its own kind gives a
 * target of kind nothing and is not tried as another.
 */
#include "PastedText.h"

#include <algorithm>
#include <cctype>

namespace korvid
{
namespace
{
constexpr std::size_t minimumCodeCharacters = 4;

bool isBlank (char c) noexcept
{
    // The range runs from tab through line feed, vertical tab and form feed to carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/** Characters, not bytes: UTF-8 continuation bytes are not counted. */
std::size_t characterCount (std::string_view text) noexcept
{
    // Continuation bytes have the form 10xxxxxx, so four two-byte letters count as 4, not 8.
    return (std::size_t) std::count_if (text.begin(), text.end(),
                                        [] (char c) { return ((unsigned char) c & 0xc0) != 0x80; });
}

bool beginsWithHttp (std::string_view text) noexcept
{
    constexpr std::string_view http = "http";
    // The cast matters, since std::tolower is undefined for the negative values a signed char can
    // hold.
    return text.size() >= http.size()
           && std::equal (http.begin(), http.end(), text.begin(),
                          [] (char a, char b) { return a == std::tolower ((unsigned char) b); });
}

/** 1 to 5 ASCII digits with a value of 1 to 65535; 0 otherwise. */
int portFrom (std::string_view text) noexcept
{
    // The limit of five digits also keeps value at 99999 or less, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > 5)
        return 0;

    int value = 0;

    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return 0;

        value = value * 10 + (c - '0');
    }

    return value <= 65535 ? value : 0;
}

/** The code a link carries: its last non-empty path segment, without query or fragment, cut
    before any "@" so that a link never names the host. */
std::string_view codeOfLink (std::string_view link) noexcept
{
    link = link.substr (0, link.find_first_of ("?#"));

    // The host of the link is not a path segment.
    if (const auto scheme = link.find ("://"); scheme != std::string_view::npos)
    {
        const auto path = link.find ('/', scheme + 3);
        link = path == std::string_view::npos ? std::string_view() : link.substr (path);
    }

    while (! link.empty() && link.back() == '/')
        link.remove_suffix (1);

    if (const auto slash = link.rfind ('/'); slash != std::string_view::npos)
        link = link.substr (slash + 1);

    return trimBlanks (link.substr (0, link.find ('@')));
}

PastedTarget connectTo (std::string_view host, int port, std::string_view code)
{
    return { PastedTarget::Kind::connect, std::string (host), port, std::string (code) };
}
} // namespace

std::string_view trimBlanks (std::string_view text) noexcept
{
    while (! text.empty() && isBlank (text.front()))
        text.remove_prefix (1);

    while (! text.empty() && isBlank (text.back()))
        text.remove_suffix (1);

    return text;
}

PastedTarget readPastedText (std::string_view text, std::string_view relayHost, int relayPort)
{
    auto t = trimBlanks (text);

    if (t.empty())
        return { PastedTarget::Kind::senderMenu, {}, 0, {} };

    if (beginsWithHttp (t))
    {
        const auto code = codeOfLink (t);
        return characterCount (code) >= minimumCodeCharacters ? connectTo (relayHost, relayPort, code) : PastedTarget();
    }

    if (t.find (':') != std::string_view::npos)
    {
        // The first "@" ends the code and the last colon after it starts the port, so a host may
        // itself hold colons. "abcd@studio:5000" gives code "abcd", host "studio" and port 5000;
        // without "@" the code stays empty.
        const auto at = t.find ('@');
        const auto code = at != std::string_view::npos ? trimBlanks (t.substr (0, at)) : std::string_view();
        const auto afterAt = at != std::string_view::npos ? t.substr (at + 1) : std::string_view();
        const auto rest = afterAt.empty() ? t : afterAt;
        const auto colon = rest.rfind (':');

        if (colon == std::string_view::npos)
            return {};

        const auto host = trimBlanks (rest.substr (0, colon));
        const int port = portFrom (rest.substr (colon + 1));
        return ! host.empty() && port > 0 ? connectTo (host, port, code) : PastedTarget();
    }

    return characterCount (t) >= minimumCodeCharacters ? connectTo (relayHost, relayPort, t) : PastedTarget();
}
} // namespace korvid
