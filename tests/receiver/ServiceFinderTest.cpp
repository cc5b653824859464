// What the DNS-SD browser lists, fed datagrams without sockets on a clock the test moves: a
// sender's answer, Avahi's answer for two services, goodbyes and ageing, what is not taken, the
// bounds, and the query it sends.

#include "receiver/ServiceFinder.h"
#include "receiver/MdnsQuery.h"
#include "transport/DnsSdNames.h"
#include "transport/DnsSdRecords.h"

#include "tests/support/Hex.h"
#include "tests/support/ManualClock.h"
#include "tests/support/NetworkNamespaces.h"
#include "tests/support/StudioNames.h"

#include <gtest/gtest.h>

using namespace korvid;
using korvid::test::ManualClock;

namespace
{
using Datagram = std::vector<std::uint8_t>;

// The mask keeps the first three bytes, so any 192.0.2.x sender counts as on the link.
const InterfaceAddress onLink{ 0xc0000263, 0xffffff00, "eth0" }; // 192.0.2.99/24
const UdpEndpoint responder{ 0xc0000201, 5353 };                 // 192.0.2.1:5353

/** What a responder sends for a service: PTR, then SRV, A and TXT. */
Datagram answerFor (const std::string& studio, std::uint16_t port, bool goodbye = false,
                    const std::string& hostLabel = "studio")
{
    const auto service = DnsSdService::make (dnssd::instanceLabel (studio), hostLabel, port, 48000.0);
    // The address given here goes into the A record, and so it is the one the finder lists.
    const DnsSdRecordSet set (service, 0xc0000201);
    Datagram d (2048);
    // A goodbye is the same set of records with a time to live of 0 in place of 60 seconds, which
    // is how mDNS withdraws a service.
    const int n = buildMdnsAnnouncement (d.data(), d.size(), set.ptr(), set.afterPtr(),
                                         goodbye ? dns::classIn : dns::classInTopBit, goodbye ? 0 : 60);
    // The builder returns a negative number when it fails. Cast directly to size_t that would
    // become an enormous size; clamped, it gives an empty datagram, and the test fails on its
    // expectations.
    d.resize ((std::size_t) std::max (0, n));
    return d;
}

// For records that answerFor cannot make, such as an odd instance name or an SRV without its A.
Datagram announced (DnsRecords answers, DnsRecords additional)
{
    Datagram d (2048);
    d.resize (
        (std::size_t) std::max (0, buildMdnsAnnouncement (d.data(), d.size(), answers, additional, dns::classIn, 60)));
    return d;
}

struct ServiceFinderTest : ::testing::Test
{
    // Comes before finder, which is constructed from it.
    ManualClock clock;
    ServiceFinder finder{ clock };

    // Takes in the datagram and then reconciles, so that the list is up to date when the test
    // looks at it. The sender can be replaced, to try answers from elsewhere.
    void feed (const Datagram& d, const UdpEndpoint& from = responder)
    {
        finder.handleDatagram (d.data(), d.size(), from, onLink);
        finder.reconcile();
    }

    // Ageing also takes effect in reconcile(), so moving the clock alone would not drop a service
    // from the list.
    void pass (double ms)
    {
        clock.advance (ms);
        finder.reconcile();
    }

    std::vector<FoundService> listed() const { return finder.services(); }
};
} // namespace

TEST_F (ServiceFinderTest, ASendersAnswerListsItThatTurn)
{
    feed (answerFor ("mix room", 47000));
    EXPECT_EQ (listed(), (std::vector<FoundService>{ { "mix room", "192.0.2.1", 47000 } }));

    // Answered again with a new port: the same entry, updated.
    feed (answerFor ("mix room", 47001));
    EXPECT_EQ (listed(), (std::vector<FoundService>{ { "mix room", "192.0.2.1", 47001 } }));
}

TEST_F (ServiceFinderTest, StudioNamesShowAsTheyWereSet)
{
    // Each name gets its own port and host label, so the services share nothing that could let one
    // stand in for another.
    std::uint16_t port = 47000;

    for (const auto& c : korvid::test::studioNames())
    {
        feed (answerFor (c.set, port, false, "host" + std::to_string (port)));
        const auto all = listed();
        ASSERT_FALSE (all.empty());
        // Relies on the service fed last being the last in the list.
        EXPECT_EQ (all.back().name, c.advertised);
        EXPECT_EQ (all.back().port, port);
        ++port;
    }

    EXPECT_EQ (listed().size(), korvid::test::studioNames().size());
}

TEST_F (ServiceFinderTest, EachOfTwoServicesInOneDatagramTakesItsOwnPort)
{
    // As Avahi answers: both PTRs, then each one's TXT and SRV, then the host's A.
    const std::string service = "_korvid._udp.local.", a = "one._korvid._udp.local.", b = "two._korvid._udp.local.",
                      host = "peerhost.local.";
    DnsRecordSpec ptrs[2], rest[5];
    ptrs[0] = { service, dns::typePtr, a };
    ptrs[1] = { service, dns::typePtr, b };
    rest[0] = { a, dns::typeTxt };
    rest[0].key = "ver";
    rest[0].value = "1";
    // The records of the two services are mixed in one section, so a port has to be matched by the
    // name that owns the SRV; taking the first or the last one found would give both services the
    // same port.
    rest[1] = { a, dns::typeSrv, host, 0, 0, 4001 };
    rest[2] = { b, dns::typeSrv, host, 0, 0, 4002 };
    // One A record serves both services, since both SRVs point to this host: 0xc0000202 is
    // 192.0.2.2.
    rest[3] = { host, dns::typeA };
    rest[3].ipv4 = 0xc0000202;

    Datagram d (2048);
    d.resize (
        (std::size_t) buildMdnsAnswerUnicast (d.data(), d.size(), 0, dns::typePtr, service, { ptrs, 2 }, { rest, 4 }));
    feed (d, { 0xc0000202, 5353 });

    EXPECT_EQ (listed(), (std::vector<FoundService>{ { "one", "192.0.2.2", 4001 }, { "two", "192.0.2.2", 4002 } }));
}

TEST_F (ServiceFinderTest, AnInstanceNamedLikeTheServiceKeepsItsWholeName)
{
    const std::string service = "_korvid._udp.local.";
    // The PTR points to the service's own name. Cutting the service suffix off the instance name
    // would leave nothing to show, so the name is kept whole.
    DnsRecordSpec ptr{ service, dns::typePtr, service }, rest[2];
    rest[0] = { service, dns::typeSrv, "h.local.", 0, 0, 4000 };
    rest[1] = { "h.local.", dns::typeA };
    rest[1].ipv4 = 0xc0000201;
    feed (announced ({ &ptr, 1 }, { rest, 2 }));

    EXPECT_EQ (listed(), (std::vector<FoundService>{ { "_korvid._udp.local.", "192.0.2.1", 4000 } }));
}

TEST_F (ServiceFinderTest, AGoodbyeRemovesTheSenderAtOnce)
{
    feed (answerFor ("mix room", 47000));
    // A second sender at the same address but with its own name, host label and port, to show that
    // a goodbye takes away only the service it names.
    feed (answerFor ("b side", 47001, false, "other"));
    ASSERT_EQ (listed().size(), 2u);

    feed (answerFor ("mix room", 47000, true));
    EXPECT_EQ (listed(), (std::vector<FoundService>{ { "b side", "192.0.2.1", 47001 } }));
}

TEST_F (ServiceFinderTest, ASenderNoAnswerRefreshedForThreeRoundsIsDropped)
{
    feed (answerFor ("mix room", 47000));
    // The extra 100 ms puts the clock clearly past the second round and still short of the age at
    // which a service is dropped.
    pass (ServiceFinder::queryIntervalMs * 2 + 100.0);
    EXPECT_EQ (listed().size(), 1u) << "two rounds without an answer";

    feed (answerFor ("mix room", 47000)); // the third round answered
    // The answer just fed restarted the age. One millisecond below the limit the service is still
    // listed; at exactly staleAfterMs, the next step, it is gone.
    pass (ServiceFinder::staleAfterMs - 1.0);
    EXPECT_EQ (listed().size(), 1u);

    pass (1.0);
    EXPECT_TRUE (listed().empty());

    // What was pending, and the hosts' addresses, went too: an SRV with no fresh A lists nothing.
    feed (answerFor ("mix room", 47000));
    pass (ServiceFinder::staleAfterMs);
    DnsRecordSpec ptr{ "_korvid._udp.local.", dns::typePtr, "late._korvid._udp.local." },
        srv{ "late._korvid._udp.local.", dns::typeSrv, "studio.local.", 0, 0, 4000 };
    feed (announced ({ &ptr, 1 }, { &srv, 1 }));
    EXPECT_TRUE (listed().empty());
}

TEST_F (ServiceFinderTest, OnlyAnswersFromPort5353OnTheLinkAreTaken)
{
    // The right address but the wrong port: mDNS responders answer from 5353.
    feed (answerFor ("mix room", 47000), { 0xc0000201, 5354 });
    feed (answerFor ("mix room", 47000), { 0xc6336401, 5353 }); // 198.51.100.1: another subnet
    EXPECT_TRUE (listed().empty());

    auto oversize = answerFor ("mix room", 47000);
    // Growing the vector appends zeros after a complete answer, so the length is the only thing
    // wrong with it.
    oversize.resize (ServiceFinder::maxDatagramBytes + 1);
    feed (oversize);
    EXPECT_TRUE (listed().empty()) << "a datagram over 2048 bytes is dropped whole";

    // Cut short in its last record: what came before the cut is kept.
    auto cut = answerFor ("mix room", 47000);
    cut.resize (cut.size() - 3);
    feed (cut);
    EXPECT_EQ (listed().size(), 1u) << "the TXT record is cut; the SRV and A came first";
}

TEST_F (ServiceFinderTest, AFloodIsBounded)
{
    // 400 services with different names, hosts and ports, so none of them merely updates an
    // earlier one. They go straight to handleDatagram, and a single reconcile() then faces them
    // all at once.
    for (int i = 0; i < 400; ++i)
    {
        const auto label = "s" + std::to_string (i);
        const auto d = answerFor (label, (std::uint16_t) (4000 + i), false, "h" + label);
        finder.handleDatagram (d.data(), d.size(), responder, onLink);
    }

    finder.reconcile();
    EXPECT_EQ (listed().size(), ServiceFinder::maxServices);
}

TEST (MdnsQuery, AsksForDirectAnswersUnlessSentFrom5353)
{
    const MdnsQuestion questions[] = { { "_korvid._udp.local.", dns::typePtr }, { "studio.local.", dns::typeA } };
    std::uint8_t buffer[512];
    // Two questions under id 9, to be sent from port 40000; the second query below has one
    // question, id 0 and port 5353.
    const int direct = buildMdnsQuery (buffer, sizeof (buffer), questions, 2, 9, 40000);
    ASSERT_GT (direct, 0);
    // Copied out because the next query is built in the same buffer.
    const Datagram d (buffer, buffer + direct);
    const int plain = buildMdnsQuery (buffer, sizeof (buffer), questions, 1, 0, 5353);
    ASSERT_GT (plain, 0);
    const Datagram p (buffer, buffer + plain);

    // A separate DNS implementation reads the bytes back, so the builder is not checked against
    // itself. In class 0x8001 the top bit asks for a direct answer and the 1 is the Internet
    // class; sent from 5353, the class is a plain 1.
    EXPECT_EQ (korvid::test::decodeWithDnspython ({ d, p }).joinIntoString ("\n"),
               juce::StringArray ({ "header 9 0x0", "question _korvid._udp.local. PTR 0x8001",
                                    "question studio.local. A 0x8001", "end", "header 0 0x0",
                                    "question _korvid._udp.local. PTR 0x1", "end" })
                   .joinIntoString ("\n"));
    // The first name starts after the 12-byte DNS header. Each label takes a length byte and its
    // characters, and a zero byte ends the name: 8 + 5 + 6 + 1 = 20 bytes.
    EXPECT_EQ (korvid::test::toHex (d.data() + 12, 20), "075f6b6f72766964045f756470056c6f63616c00") << "no compression";

    EXPECT_EQ (buildMdnsQuery (buffer, sizeof (buffer), questions, 0, 0, 40000), -1) << "no question";

    // Tries each capacity from 0 to one byte short of the full query. A query that does not fit
    // gives -1, not a shortened length that a caller might send.
    for (int capacity = 0; capacity < direct; ++capacity)
        EXPECT_EQ (buildMdnsQuery (buffer, (std::size_t) capacity, questions, 2, 9, 40000), -1) << capacity;
}
