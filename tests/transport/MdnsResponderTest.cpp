// The DNS-SD responder on real links: this test in a network namespace of its own, peers on the far
// end of veth pairs that ask raw questions and hear what the responder sends them and the group.
// What they hear is read back with dnspython.

#include "transport/MdnsResponder.h"
#include "transport/ServiceAdvertiser.h"

#include "tests/support/MdnsPeer.h"
#include "tests/support/NetworkNamespaces.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
constexpr std::uint32_t peerAddress = 0xc0000202;       // 192.0.2.2
constexpr std::uint32_t secondPeerAddress = 0xc6336402; // 198.51.100.2
const std::string service = "_korvid._udp.local.";
const std::string instance = "mix room._korvid._udp.local.";
const std::string host = "mixroom.local."; // the test's own host name
// dnspython prints a space within a label as the decimal escape \032, so expected text uses this
// form while questions use the plain instance.
const juce::String instanceShown = "mix\\032room._korvid._udp.local.";

// A missing message becomes the word "nothing", so a comparison fails with readable text and no
// empty optional is dereferenced.
juce::String decoded (const std::optional<MdnsPeer::Message>& m)
{
    if (! m)
        return "nothing";

    return decodeWithDnspython ({ *m }).joinIntoString ("\n");
}

// ANY is the default branch, so a further type asked for in a test needs a case of its own here or
// its question line would read ANY.
juce::String typeText (std::uint16_t type)
{
    switch (type)
    {
        case dns::typeA:
            return "A";
        case dns::typePtr:
            return "PTR";
        case dns::typeTxt:
            return "TXT";
        case dns::typeSrv:
            return "SRV";
        case dns::typeAaaa:
            return "AAAA";
        default:
            return "ANY";
    }
}

juce::String lines (std::initializer_list<const char*> list)
{
    juce::StringArray a;

    for (auto* l : list)
        a.add (l);

    return a.joinIntoString ("\n");
}

// Members are built in the order they are declared: the host name and the private network come
// before the veth pair, and the far end's ears are opened last, in SetUp, once both are known to
// be ready.
struct MdnsResponderTest : ::testing::Test
{
    NamedHost named{ "mixroom" };
    PrivateNetwork network;
    PeerNamespace peer{ "192.0.2.1/24", "192.0.2.2/24" };
    MdnsPeer ears;

    void SetUp() override
    {
        ASSERT_TRUE (network.isReady());
        ASSERT_TRUE (peer.isReady());
        bool opened = false;
        // The socket is opened through peer.call so that it belongs to the far end of the link.
        // The result comes out in a flag because an ASSERT inside the lambda would return from the
        // lambda alone and SetUp would carry on.
        peer.call ([&] { opened = ears.open (peerAddress); });
        ASSERT_TRUE (opened);
    }

    // The whole message as dnspython prints it. The PTR line has no +flush even when flush is
    // true, because other instances share that name; SRV, A and TXT belong to this one. A goodbye
    // is the same text with ttl 0 and flush false, as in "answer _korvid._udp.local. 0 IN PTR
    // ...".
    static juce::String announcement (const char* rate, int ttl, bool flush, const char* address = "192.0.2.1")
    {
        const juce::String t (ttl), f (flush ? "+flush" : "");
        return "header 0 0x8400\n"
               "answer _korvid._udp.local. " +
               t + " IN PTR " + instanceShown +
               "\n"
               "additional " +
               instanceShown + " " + t + " IN" + f +
               " SRV 0 0 47000 mixroom.local.\n"
               "additional mixroom.local. " +
               t + " IN" + f + " A " + address +
               "\n"
               "additional " +
               instanceShown + " " + t + " IN" + f + " TXT \"ver=1\" \"ch=2\" \"fmt=f32\" \"sr=" + rate +
               "\"\n"
               "end";
    }
};
} // namespace

TEST_F (MdnsResponderTest, AnnouncesOnStartAndSaysGoodbyeOnStop)
{
    MdnsResponder responder;
    ASSERT_TRUE (responder.start ("mix room", 47000, 48000.0));
    EXPECT_EQ (responder.getAddresses(), std::vector<std::uint32_t>{ 0xc0000201 });
    EXPECT_EQ (decoded (ears.fromGroup()), announcement ("48000", 60, true));

    responder.stop();
    EXPECT_FALSE (responder.isRunning());
    EXPECT_EQ (decoded (ears.fromGroup()), announcement ("48000", 0, false));
}

TEST_F (MdnsResponderTest, AnswersByTypeAndNameDirectlyOrToTheGroup)
{
    MdnsResponder responder;
    ASSERT_TRUE (responder.start ("mix room", 47000, 48000.0));
    // The announcement is taken off the group first, so that it can't arrive later and pass for
    // the reply to a multicast question.
    ASSERT_TRUE (ears.fromGroup().has_value()) << "the announcement";

    struct Case
    {
        const char* what;
        std::string name;
        std::uint16_t type;
        juce::String records; // the answer and additional lines the reply carries; empty: none
    };

    // TTL in these lines is a placeholder; the loop puts in 10 for a direct reply and 60 for one
    // to the group.
    const juce::String ptr = "answer _korvid._udp.local. TTL IN PTR " + instanceShown;
    const juce::String srv = instanceShown + " TTL IN SRV 0 0 47000 mixroom.local.";
    const juce::String a = "mixroom.local. TTL IN A 192.0.2.1";
    const juce::String txt = instanceShown + " TTL IN TXT \"ver=1\" \"ch=2\" \"fmt=f32\" \"sr=48000\"";

    // The comparison is with the whole reply, so the table also fixes what is left out: ANY for
    // the instance brings SRV and its address but no TXT, and a name that differs in case alone
    // gets no answer.
    const Case cases[] = {
        { "PTR for the service", service, dns::typePtr,
          ptr + "\nadditional " + srv + "\nadditional " + a + "\nadditional " + txt },
        { "ANY for the service", service, dns::typeAny,
          ptr + "\nadditional " + srv + "\nadditional " + a + "\nadditional " + txt },
        { "PTR for the enumeration name", "_services._dns-sd._udp.local.", dns::typePtr,
          "answer _services._dns-sd._udp.local. TTL IN PTR _korvid._udp.local." },
        { "SRV for the instance", instance, dns::typeSrv, "answer " + srv + "\nadditional " + a },
        { "ANY for the instance", instance, dns::typeAny, "answer " + srv + "\nadditional " + a },
        { "TXT for the instance", instance, dns::typeTxt, "answer " + txt },
        { "A for the host", host, dns::typeA, "answer " + a },
        { "ANY for the host", host, dns::typeAny, "answer " + a },
        { "the host in other case", "MixRoom.local.", dns::typeA, {} },
        { "the service in other case", "_KORVID._udp.local.", dns::typePtr, {} },
        { "TXT for the service", service, dns::typeTxt, {} },
        { "A for the instance", instance, dns::typeA, {} },
        { "AAAA for the host", host, dns::typeAaaa, {} },
        { "another service", "_http._tcp.local.", dns::typePtr, {} },
    };

    for (const auto& c : cases)
    {
        for (const bool direct : { true, false })
        {
            const std::uint16_t id = 0x1234;
            // What an earlier case left unread must not count as this one's reply. A case that
            // expects silence then waits 300, not 2000, since a passing wait for silence runs its
            // full length.
            ears.drain();
            ASSERT_TRUE (ears.ask (c.name, c.type, direct, id));
            // QU: to the asker alone, the question echoed with its id, TTL 10; QM: to the group, TTL 60.
            const auto reply = direct ? ears.direct (c.records.isEmpty() ? 300 : 2000)
                                      : ears.fromGroup (c.records.isEmpty() ? 300 : 2000);
            const auto what = juce::String (c.what) + (direct ? " (QU)" : " (QM)");

            if (c.records.isEmpty())
            {
                EXPECT_FALSE (reply.has_value()) << what << ": " << decoded (reply);
                continue;
            }

            // The header shows the id in decimal, 0x1234 being 4660, and the question's class as
            // 0x8001, which is IN with the top bit that asks for a direct reply. A reply to the
            // group has id 0 and no question.
            const auto question = "question " + juce::String (c.name).replace (" ", "\\032") + " " + typeText (c.type);
            const auto header =
                direct ? "header 4660 0x8400\n" + question + " 0x8001" : juce::String ("header 0 0x8400");
            const auto expected = header + "\n" + c.records.replace ("TTL", direct ? "10" : "60") + "\nend";
            EXPECT_EQ (decoded (reply), expected) << what;

            if (direct)
            {
                EXPECT_FALSE (ears.fromGroup (100).has_value()) << what << ": a direct answer stays off the group";
            }
        }
    }
}

TEST_F (MdnsResponderTest, ARateChangeIsAnnouncedWhenItsRoundedValueChanges)
{
    ServiceAdvertiser advertiser;
    ASSERT_TRUE (advertiser.start ("mix room", 47000, 48000.0));
    ASSERT_EQ (decoded (ears.fromGroup()), announcement ("48000", 60, true));

    advertiser.setSampleRate (48000.3);
    EXPECT_FALSE (ears.fromGroup (600).has_value()) << "48000.3 rounds to what was announced";
    // The getter gives the announced 48000, not the 48000.3 that was passed in.
    EXPECT_EQ (advertiser.getSampleRate(), 48000.0);

    advertiser.setSampleRate (44100.0);
    // The next message is already the new announcement: a change of rate sends no goodbye, as the
    // instance keeps its name.
    EXPECT_EQ (decoded (ears.fromGroup()), announcement ("44100", 60, true));

    // Renamed: the old instance says goodbye, the new one is announced.
    ASSERT_TRUE (advertiser.start ("b side", 47000, advertiser.getSampleRate()));
    // The goodbye must be heard before the new name, and it carries 44100, the rate last announced
    // for the old one.
    EXPECT_EQ (decoded (ears.fromGroup()), announcement ("44100", 0, false));
    const auto renamed = decoded (ears.fromGroup());
    EXPECT_TRUE (renamed.contains ("answer _korvid._udp.local. 60 IN PTR b\\032side._korvid._udp.local.")) << renamed;

    advertiser.stop();
    EXPECT_FALSE (advertiser.isRunning());
    EXPECT_TRUE (decoded (ears.fromGroup()).contains ("0 IN PTR b\\032side._korvid._udp.local."));
}

TEST_F (MdnsResponderTest, OnTwoLinksEachPeerGetsItsOwnAddress)
{
    // The second link lives in this test alone; the fixture's single peer would not show an answer
    // going out with the wrong link's address.
    PeerNamespace second{ "198.51.100.1/24", "198.51.100.2/24" };
    ASSERT_TRUE (second.isReady());
    MdnsPeer secondEars;
    bool opened = false;
    second.call ([&] { opened = secondEars.open (secondPeerAddress); });
    ASSERT_TRUE (opened);

    MdnsResponder responder;
    ASSERT_TRUE (responder.start ("mix room", 47000, 48000.0));
    EXPECT_EQ (responder.getAddresses().size(), 2u);
    EXPECT_EQ (decoded (ears.fromGroup()), announcement ("48000", 60, true));
    EXPECT_EQ (decoded (secondEars.fromGroup()), announcement ("48000", 60, true, "198.51.100.1"));

    // Both peers ask before either reply is read, so the responder has a question from each link
    // to keep apart.
    for (auto* e : { &ears, &secondEars })
        ASSERT_TRUE (e->ask (host, dns::typeA, true, 7));

    EXPECT_EQ (decoded (ears.direct()), lines ({ "header 7 0x8400", "question mixroom.local. A 0x8001",
                                                 "answer mixroom.local. 10 IN A 192.0.2.1", "end" }));
    EXPECT_EQ (decoded (secondEars.direct()), lines ({ "header 7 0x8400", "question mixroom.local. A 0x8001",
                                                       "answer mixroom.local. 10 IN A 198.51.100.1", "end" }));

    // Each link's group hears its own answer, and only one.
    for (auto* e : { &ears, &secondEars })
        ASSERT_TRUE (e->ask (host, dns::typeA, false, 8));

    EXPECT_EQ (decoded (ears.fromGroup()),
               lines ({ "header 0 0x8400", "answer mixroom.local. 60 IN A 192.0.2.1", "end" }));
    EXPECT_EQ (decoded (secondEars.fromGroup()),
               lines ({ "header 0 0x8400", "answer mixroom.local. 60 IN A 198.51.100.1", "end" }));
    // A second message here would mean the answer for the other link had also gone out on this
    // one.
    EXPECT_FALSE (ears.fromGroup (300).has_value());

    // The goodbye too names each link's own address, so the two texts differ in their A line.
    responder.stop();
    EXPECT_EQ (decoded (ears.fromGroup()), announcement ("48000", 0, false));
    EXPECT_EQ (decoded (secondEars.fromGroup()), announcement ("48000", 0, false, "198.51.100.1"));
}

TEST (MdnsResponderLinks, NoUsableInterfaceMeansNoAdvertising)
{
    NamedHost named{ "mixroom" };
    PrivateNetwork network;
    ASSERT_TRUE (network.isReady());

    MdnsResponder responder;
    EXPECT_FALSE (responder.start ("mix room", 47000, 48000.0)) << "loopback alone";
    EXPECT_FALSE (responder.isRunning());

    PeerNamespace linkLocal{ "169.254.10.1/16", "169.254.10.2/16" };
    ASSERT_TRUE (linkLocal.isReady());
    EXPECT_FALSE (responder.start ("mix room", 47000, 48000.0)) << "a link-local address alone";

    ServiceAdvertiser advertiser;
    EXPECT_FALSE (advertiser.start ("mix room", 47000, 48000.0));
    EXPECT_FALSE (advertiser.isRunning());
    // With nothing running there is no one to tell, but the rate is kept: the getter returns 44100
    // although the start with 48000 failed.
    advertiser.setSampleRate (44100.0);
    EXPECT_EQ (advertiser.getSampleRate(), 44100.0);
}

TEST_F (MdnsResponderTest, ANameThatCannotBeALabelIsNotAdvertised)
{
    MdnsResponder responder;
    // Three spaces trim to an empty string, and a DNS label needs at least one byte, so start()
    // refuses before anything is announced.
    EXPECT_FALSE (responder.start ("   ", 47000, 48000.0));
    EXPECT_FALSE (responder.isRunning());
}
