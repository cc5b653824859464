/*
 * Splits a web address into scheme, host, port, target and fragment, and answers questions about
 * the host. Parsing runs left to right: the scheme, then the authority up to the first slash,
 * question mark or hash, then the rest. Failing a check gives nothing, so a returned address has a
 * known scheme, a non-empty host and a port in range. The host checks work on the text alone and
 * look no name up.
 */
#include "WebAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>

namespace korvid
{
namespace
{
std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

bool isIPv6Address (const std::string& text)
{
    in6_addr address {};
    return ::inet_pton (AF_INET6, text.c_str(), &address) == 1;
}

/** 1 to 65535 written in decimal digits; 0 for anything else. */
int portNumber (const std::string& text)
{
    // At most five digits, so stoi cannot overflow or throw; 99999 still gets through here and
    // fails the range check.
    if (text.empty() || text.size() > 5
        || ! std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c); }))
        return 0;

    const int port = std::stoi (text);
    return port <= 65535 ? port : 0;
}
}

std::string WebAddress::hostAsWritten() const
{
    // Parsing cuts an unbracketed host at its first colon, so a parsed host with a colon in it
    // came from brackets.
    return host.find (':') != std::string::npos ? "[" + host + "]" : host;
}

bool WebAddress::isLoopback() const
{
    if (host == "localhost")
        return true;

    in_addr v4 {};

    if (::inet_pton (AF_INET, host.c_str(), &v4) == 1)
        return (ntohl (v4.s_addr) >> 24) == 127;

    in6_addr v6 {};
    return ::inet_pton (AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK (&v6);
}

std::optional<WebAddress> parseWebAddress (const std::string& url)
{
    const auto schemeEnd = url.find ("://");

    if (schemeEnd == std::string::npos)
        return std::nullopt;

    WebAddress address;
    address.scheme = lowerCase (url.substr (0, schemeEnd));

    if (address.scheme != "http" && address.scheme != "https" && address.scheme != "ws" && address.scheme != "wss")
        return std::nullopt;

    const auto start = schemeEnd + 3;
    const auto authorityEnd = std::min (url.find_first_of ("/?#", start), url.size());
    const auto authority = url.substr (start, authorityEnd - start);

    // A user part could make one host look like another.
    if (authority.find ('@') != std::string::npos)
        return std::nullopt;

    std::string portText;
    bool hasPort = false;

    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');

        if (close == std::string::npos || ! isIPv6Address (authority.substr (1, close - 1)))
            return std::nullopt;

        address.host = authority.substr (1, close - 1);
        const auto rest = authority.substr (close + 1);

        if (! rest.empty() && rest.front() != ':')
            return std::nullopt;

        hasPort = ! rest.empty();
        portText = hasPort ? rest.substr (1) : std::string();
    }
    else
    {
        // An IPv6 literal without brackets ends up refused: ::1 leaves an empty host, and fe80::1
        // leaves the port text ":1", which is not a number.
        const auto colon = authority.find (':');
        address.host = authority.substr (0, colon);
        hasPort = colon != std::string::npos;
        portText = hasPort ? authority.substr (colon + 1) : std::string();
    }

    address.host = lowerCase (address.host);
    // A colon with nothing after it gives 0 and is refused, not read as the default port.
    address.port = hasPort ? portNumber (portText) : (address.isSecure() ? 443 : 80);

    if (address.host.empty() || address.port == 0)
        return std::nullopt;

    const auto hash = std::min (url.find ('#', authorityEnd), url.size());
    address.target = url.substr (authorityEnd, hash - authorityEnd);
    address.fragment = hash < url.size() ? url.substr (hash + 1) : std::string();

    // A query straight after the host, such as ?a=1, becomes /?a=1.
    if (address.target.empty() || address.target.front() != '/')
        address.target = "/" + address.target;

    return address;
}
}
