/*
 * Feeds literal addresses to parseWebAddress and checks the parts it returns, the forms it refuses
 * and which parsed hosts count as loopback. The result is tested like an optional, so a refusal
 * reads as false. A failing table case prints its URL.
 */
#include "platform/WebAddress.h"

#include <gtest/gtest.h>

using korvid::parseWebAddress;

TEST (WebAddress, PartsOfAddresses)
{
    // The expected values carry the normalising: scheme and host in lower case, IPv6 hosts without
    // brackets, 80 for http and 443 for wss when no port is named. A bare query gets a "/" in
    // front, so "?c=x" becomes the target "/?c=x". The fragment starts at the first "#" and keeps
    // later ones.
    const struct { const char *url, *scheme, *host; int port; const char *target, *fragment; } cases[] = {
        { "ws://[::1]:8742/ws?c=hlvry-abc", "ws", "::1", 8742, "/ws?c=hlvry-abc", "" },
        { "wss://[::1]/ws", "wss", "::1", 443, "/ws", "" },
        { "http://[2001:DB8::1]", "http", "2001:db8::1", 80, "/", "" },
        { "HTTPS://Studio.Example:8443/a/b?x=1&y=2#t=tok", "https", "studio.example", 8443, "/a/b?x=1&y=2", "t=tok" },
        { "Ws://127.0.0.1:1", "ws", "127.0.0.1", 1, "/", "" },
        { "wss://relay.example:65535?c=x", "wss", "relay.example", 65535, "/?c=x", "" },
        { "http://h#frag", "http", "h", 80, "/", "frag" },
        { "http://h/p#a#b", "http", "h", 80, "/p", "a#b" },
        { "http://h?q@x", "http", "h", 80, "/?q@x", "" }, // an "@" after the host is not a user part
    };

    for (const auto& c : cases)
    {
        const auto address = parseWebAddress (c.url);
        // ASSERT, not EXPECT, because the lines below dereference the result.
        ASSERT_TRUE (address) << c.url;
        EXPECT_EQ (address->scheme, c.scheme) << c.url;
        EXPECT_EQ (address->host, c.host) << c.url;
        EXPECT_EQ (address->port, c.port) << c.url;
        EXPECT_EQ (address->target, c.target) << c.url;
        EXPECT_EQ (address->fragment, c.fragment) << c.url;
    }

    // host holds no brackets, so hostAsWritten puts them back around an IPv6 literal; the port
    // stays out and letters stay in lower case.
    EXPECT_EQ (parseWebAddress ("ws://[::1]:8742/")->hostAsWritten(), "[::1]");
    EXPECT_EQ (parseWebAddress ("ws://Relay.Example/")->hostAsWritten(), "relay.example");
}

TEST (WebAddress, RefusesWhatIsNotAWebAddress)
{
    // 99999999999 does not fit in 32 bits, so a number too long to hold has to be refused as well,
    // not wrapped into range.
    const char* refused[] = {
        "", "127.0.0.1:80", "ftp://h/", "javascript:alert(1)", "file:///etc/passwd", "http:/h/",
        "http://user@h/", "http://h.example@evil.example/", "ws://:x@h/",                       // user parts
        "http://", "http:///path", "http://:80/", "ws://[]/",                                    // empty hosts
        "http://h:0/", "http://h:65536/", "http://h:99999999999/", "http://h:/", "http://h:x/", // ports
        "http://h:-1/", "http://h:80:81/",
        "http://[::1]x/", "http://[::1/", "http://[127.0.0.1]/", "http://[not:an:address]/",   // brackets
    };

    for (const char* url : refused)
        EXPECT_FALSE (parseWebAddress (url)) << url;
}

TEST (WebAddress, LoopbackIsDecidedByTheHostsForm)
{
    const struct { const char* url; bool loopback; } cases[] = {
        { "http://localhost:8742/", true },
        { "http://LOCALHOST/", true },
        { "http://127.0.0.1/", true },
        { "http://127.255.0.9:1/", true },
        { "http://[::1]:8742/", true },
        { "http://[0:0:0:0:0:0:0:1]/", true },
        { "http://127.0.0.1.evil.example/", false },
        { "http://127.attacker.example/", false },
        { "http://127.1/", false },
        { "http://localhost.evil.example/", false },
        { "http://128.0.0.1/", false },
        { "http://[::2]/", false },
        { "http://[::ffff:8.8.8.8]/", false },
    };

    for (const auto& c : cases)
    {
        const auto address = parseWebAddress (c.url);
        ASSERT_TRUE (address) << c.url;
        EXPECT_EQ (address->isLoopback(), c.loopback) << c.url;
    }
}
