// DNS-SD against Avahi, both ways, on a veth link between this test's network namespace and a
// peer's, each Avahi with a D-Bus of its own: Avahi's tools find, resolve and lose our advertiser,
// and our browser lists what Avahi publishes. Studio names go through both as one label.

#include "receiver/ServiceBrowser.h"
#include "transport/ServiceAdvertiser.h"

#include "tests/support/NetworkNamespaces.h"
#include "tests/support/StudioNames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
/** A label as avahi-browse -p prints it: letters, digits, "-" and "_" as they are, "." and "\"
    after a backslash, every other byte as \DDD. */
juce::String avahiEscaped (const std::string& label)
{
    // The three digits are decimal: a blank is byte 32, so "mix room" becomes "mix\032room".
    juce::String text;

    for (const char c : label)
    {
        // std::isalnum is undefined for negative values other than EOF, which a UTF-8 byte in a
        // signed char can be.
        const auto b = (unsigned char) c;

        if (std::isalnum (b) != 0 || c == '-' || c == '_')
            text << c;
        else if (c == '.' || c == '\\')
            text << "\\" << c;
        else
            text << "\\" << juce::String (b).paddedLeft ('0', 3);
    }

    return text;
}

// Name, host and port must match within one entry, so a service listed with another's port does
// not count. Further entries are ignored.
bool lists (const std::vector<ServiceEntry>& entries, const juce::String& name, const juce::String& host, int port)
{
    for (const auto& e : entries)
        if (e.name == name && e.host == host && e.port == port)
            return true;

    return false;
}

struct DnsSdAvahiTest : ::testing::Test
{
    NamedHost named{ "mixroom" };
    PrivateNetwork network;
    PeerNamespace peer{ "192.0.2.1/24", "192.0.2.2/24" };
    std::unique_ptr<AvahiDaemon> avahi;
    TempFolder work;

    void SetUp() override
    {
        // A failed ASSERT here makes gtest skip the test body, so the tests use avahi without a
        // null check.
        ASSERT_TRUE (network.isReady());
        ASSERT_TRUE (peer.isReady());
        avahi = std::make_unique<AvahiDaemon> (&peer, peer.getPeerInterface(), "peerhost");
        ASSERT_TRUE (avahi->isReady()) << avahi->describe();
    }

    // In the default options, r resolves, p prints parsable lines and t ends the tool once it has
    // listed what it found, so each call is a snapshot.
    juce::String browseOnce (const char* options = "-rpt") const
    {
        const auto r = avahi->run ({ "avahi-browse", options, "_korvid._udp" });
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return r.output;
    }

    /** The resolved line ("=;...") for a studio, as avahi-browse -rpt prints it once it has it. */
    juce::String resolved (const std::string& studio) const
    {
        // The semicolons on both sides make the name match as a whole field: "room" is not found
        // in "mix\032room".
        const auto wanted = ";" + avahiEscaped (studio) + ";_korvid._udp;local;";
        juce::String line;

        // One snapshot may end before the studio is resolved, so every round runs a new browse. On
        // a timeout the line stays empty, and the callers' checks on its content fail.
        waitUntil (
            [&]
            {
                for (const auto& l : juce::StringArray::fromLines (browseOnce()))
                    if (l.startsWith ("=;") && l.contains (wanted))
                        line = l;

                return line.isNotEmpty();
            },
            10000);

        return line;
    }
};
} // namespace

TEST_F (DnsSdAvahiTest, AvahiFindsResolvesAndLosesTheSender)
{
    ServiceAdvertiser advertiser;
    ASSERT_TRUE (advertiser.start ("mix room", 47000, 48000.0));

    const auto line = resolved ("mix room");
    // The fields are interface, protocol, name, type, domain, host, address and port; the TXT
    // strings follow the last semicolon.
    EXPECT_TRUE (line.startsWith ("=;" + peer.getPeerInterface() +
                                  ";IPv4;mix\\032room;_korvid._udp;local;"
                                  "mixroom.local;192.0.2.1;47000;"))
        << line;

    for (const auto* txt : { "\"ver=1\"", "\"ch=2\"", "\"fmt=f32\"", "\"sr=48000\"" })
        EXPECT_TRUE (line.contains (txt)) << line;

    // The rate changes while the service stays up, so the new TXT has to reach the peer without a
    // restart. It may still see 48000 at first, hence the polling.
    advertiser.setSampleRate (44100.0);
    EXPECT_TRUE (waitUntil ([&] { return resolved ("mix room").contains ("\"sr=44100\""); }, 5000));

    const auto types = avahi->run ({ "avahi-browse", "-apt" });
    EXPECT_TRUE (types.output.contains (";_korvid._udp;local")) << types.output;

    const auto host = avahi->run ({ "avahi-resolve", "-4", "-n", "mixroom.local" });
    EXPECT_TRUE (host.output.contains ("mixroom.local\t192.0.2.1")) << host.output;

    // A browse that runs on sees the goodbye.
    const auto log = work / "browse.txt";
    // Without t the tool keeps running and logs "+;" for a service that appears and "-;" for one
    // that goes. The "+;" is awaited before the advertiser stops, because a service this browse
    // never saw would give no "-;" line.
    auto browse = avahi->startInto ({ "avahi-browse", "-p", "_korvid._udp" }, log);
    ASSERT_NE (browse, nullptr);
    ASSERT_TRUE (waitUntil ([&] { return log.loadFileAsString().contains ("+;"); }, 5000)) << log.loadFileAsString();

    advertiser.stop();
    EXPECT_TRUE (waitUntil ([&] { return log.loadFileAsString().contains ("-;"); }, 2000)) << log.loadFileAsString();
    browse->kill();
}

TEST_F (DnsSdAvahiTest, StudioNamesStayOneLabel)
{
    ServiceAdvertiser advertiser;
    ServiceBrowser browser;

    for (const auto& c : korvid::test::studioNames())
    {
        // The same advertiser is started again for each name with no stop in between. The checks
        // look for the new name only, so an older one still listed does no harm.
        ASSERT_TRUE (advertiser.start (juce::String::fromUTF8 (c.set.c_str()), 47000, 48000.0));
        EXPECT_TRUE (resolved (c.advertised).contains ("192.0.2.1;47000;")) << c.advertised;

        const auto shown = juce::String::fromUTF8 (c.advertised.c_str());
        bool started = false;
        // A socket belongs to the network namespace it is opened in, so the browser is started
        // from the peer's side to hear the advertiser across the link. The flag carries the result
        // out to the ASSERT.
        peer.call ([&] { started = browser.start(); });
        ASSERT_TRUE (started);
        EXPECT_TRUE (waitUntil ([&] { return lists (browser.getServices(), shown, "192.0.2.1", 47000); }, 3000))
            << c.advertised;
    }
}

TEST_F (DnsSdAvahiTest, WithAvahiBesideItBothAreFound)
{
    AvahiDaemon beside (nullptr, peer.getOwnInterface(), "sidecar");
    ASSERT_TRUE (beside.isReady()) << beside.describe();

    ServiceAdvertiser advertiser;
    ASSERT_TRUE (advertiser.start ("mix room", 47000, 48000.0)) << "Avahi and the responder share port 5353";
    auto published = beside.startInto ({ "avahi-publish", "-s", "neighbour", "_korvid._udp", "4100", "ver=1" },
                                       work / "publish.txt");
    ASSERT_NE (published, nullptr);

    EXPECT_TRUE (resolved ("mix room").contains ("mixroom.local;192.0.2.1;47000;"));
    EXPECT_TRUE (resolved ("neighbour").contains ("sidecar.local;192.0.2.1;4100;"));

    ServiceBrowser browser;
    bool started = false;
    peer.call ([&] { started = browser.start(); });
    ASSERT_TRUE (started);
    EXPECT_TRUE (waitUntil (
        [&]
        {
            // Both checks read one snapshot, so the two services must be listed at the same time,
            // not one after the other.
            const auto all = browser.getServices();
            return lists (all, "mix room", "192.0.2.1", 47000) && lists (all, "neighbour", "192.0.2.1", 4100);
        },
        12000));
    published->kill();
}

TEST_F (DnsSdAvahiTest, OurBrowserListsWhatAvahiPublishes)
{
    ServiceBrowser browser;
    // The browser is already running when the first service is published, so this wait covers a
    // service that arrives later.
    ASSERT_TRUE (browser.start());

    auto one = avahi->startInto ({ "avahi-publish", "-s", "first", "_korvid._udp", "4001", "ver=1" }, work / "1.txt");
    ASSERT_NE (one, nullptr);
    EXPECT_TRUE (waitUntil ([&] { return lists (browser.getServices(), "first", "192.0.2.2", 4001); }, 12000));

    // Two services on one host: Avahi answers for both in one datagram; each keeps its own port.
    auto two = avahi->startInto ({ "avahi-publish", "-s", "second", "_korvid._udp", "4002", "ver=1" }, work / "2.txt");
    ASSERT_NE (two, nullptr);
    // avahi-publish prints "Established" once its service is registered. Waiting for that means
    // the restarted browser's first question can already be answered for both.
    ASSERT_TRUE (waitUntil ([&] { return (work / "2.txt").loadFileAsString().contains ("Established"); }, 5000));
    ASSERT_TRUE (browser.start()) << "a fresh browser asks at once";
    EXPECT_TRUE (waitUntil (
        [&]
        {
            const auto all = browser.getServices();
            return lists (all, "first", "192.0.2.2", 4001) && lists (all, "second", "192.0.2.2", 4002);
        },
        3000));

    // avahi-publish keeps its service registered only while it runs, so both processes have to
    // live until the last check.
    one->kill();
    two->kill();
}
