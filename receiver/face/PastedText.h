#pragma once
// What the receiver's paste box makes of a pasted link, address or live code: where to connect,
// the sender menu, or nothing. Free of JUCE, so that tests and the fuzz target read it directly.

#include <string>
#include <string_view>

namespace korvid
{
struct PastedTarget
{
    enum class Kind
    {
        nothing,    // no usable host, port or code
        senderMenu, // the box was empty: offer the senders on the network
        connect
    };

    Kind kind = Kind::nothing;
    std::string host;
    int port = 0;
    std::string code; // the live code, or empty
};

/** Reads pasted text (UTF-8). A link (it begins with "http" in any case) yields only a code, its
    last path segment without query, fragment or anything from "@" on, reached through the relay at
    relayHost:relayPort; "[code@]host:port" connects there (the port 1 to 5 digits, 1..65535); other
    text longer than 3 characters is a live code for the relay. */
PastedTarget readPastedText (std::string_view text, std::string_view relayHost, int relayPort);

/** text without the blanks and control characters at either end (ASCII white space). */
std::string_view trimBlanks (std::string_view text) noexcept;
} // namespace korvid
