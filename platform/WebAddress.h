#pragma once
// One reading of a web address (http, https, ws, wss) for everything that opens or connects to
// one: the browser check and the WebSocket client see the same host, port and loopback answer.

#include <optional>
#include <string>

namespace korvid
{
struct WebAddress
{
    std::string scheme;   // "http", "https", "ws" or "wss"
    std::string host;     // lower-case; an IPv6 literal without its brackets
    int port = 0;         // as written, else the scheme's default
    std::string target;   // path and query as a request line carries them; "/" when there is neither
    std::string fragment; // what follows "#"

    bool isWebSocket() const noexcept { return scheme == "ws" || scheme == "wss"; }
    bool isSecure() const noexcept { return scheme == "https" || scheme == "wss"; }
    bool hasDefaultPort() const noexcept { return port == (isSecure() ? 443 : 80); }

    /** The host as an address writes it: an IPv6 literal in brackets. */
    std::string hostAsWritten() const;

    /** Whether the host is this machine by its very form: "localhost", an IPv4 address in
        127.0.0.0/8 or the IPv6 address ::1. A name that merely begins with "127." is not. */
    bool isLoopback() const;
};

/** The parts of url; nothing when its scheme (in any case) is not one of the four, when it has a
    user part ("@" before the host), an empty host, a bracketed host that is not an IPv6 address,
    or a port that is empty, not decimal, 0 or above 65535. */
std::optional<WebAddress> parseWebAddress (const std::string& url);
}
