// Service processes of their own at the edges of their resources: out of descriptors, a body that
// trickles, one address holding many connections, and a dual-stack listener's addresses.

#include "ServiceTestSupport.h"

#include "transport/StreamPackets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
struct ServiceLimits : ::testing::Test
{
    std::filesystem::path data = std::filesystem::temp_directory_path() / ("orvo-limits-" + uniqueEmail());

    void TearDown() override { std::filesystem::remove_all (data); }

    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};
}

TEST_F (ServiceLimits, OutOfDescriptorsItWaitsRatherThanSpinsAndServesOnceTheyAreBack)
{
    ServiceProcess service (data, { "--test-controls", "--max-connections-per-address", "1000" }, 64);
    ASSERT_TRUE (service.running()) << service.output();
    const auto token = makeAccount (service.url(), uniqueEmail());
    ASSERT_FALSE (token.empty());

    // More idle connections than it has descriptors: the rest wait in the listen queue.
    std::vector<std::unique_ptr<TcpConnection>> idle;

    for (int i = 0; i < 100; ++i)
        idle.push_back (std::make_unique<TcpConnection> (service.httpPort()));

    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto before = processorSeconds (service.processId());
    std::this_thread::sleep_for (std::chrono::seconds (2));
    const auto used = processorSeconds (service.processId()) - before;
    EXPECT_LT (used, 0.5) << "it used " << used << " s of processor time in 2 s while out of descriptors";

    idle.clear();
    const auto pinged = curl ({ "--max-time", "10", "-H", bearer (token), service.url() + "/api/ping" });
    EXPECT_EQ (pinged.status, 200) << "served once the descriptors are free again";
    EXPECT_TRUE (service.stop());
}

TEST_F (ServiceLimits, ABodyThatTricklesInEndsAtItsDeadline)
{
    ServiceProcess service (data, { "--body-timeout", "2" });
    ASSERT_TRUE (service.running()) << service.output();

    // 1000 bytes declared: two seconds, and one more for its size, however often a byte comes.
    TcpConnection slow (service.httpPort());
    ASSERT_TRUE (slow.send ("PATCH /api/links/x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"));
    const auto start = now();
    bool closed = false;

    while (! closed && now() - start < std::chrono::seconds (10))
        closed = ! slow.send ("a") || slow.closedWithin (300);

    EXPECT_TRUE (closed) << "still open after 10 s of a byte every 300 ms";
    EXPECT_GE (now() - start, std::chrono::milliseconds (1500)) << "not before its deadline";

    // A body that keeps its pace is read whole and answered.
    const auto r = curl ({ "-X", "PATCH", "--data-binary", "{}", service.url() + "/api/links/x" });
    EXPECT_EQ (r.status, 401);
}

TEST_F (ServiceLimits, OneAddressHoldsNoMoreConnectionsThanItsShare)
{
    ServiceProcess service (data, { "--max-connections-per-address", "4" });
    ASSERT_TRUE (service.running()) << service.output();

    std::vector<std::unique_ptr<TcpConnection>> held;

    for (int i = 0; i < 4; ++i)
        held.push_back (std::make_unique<TcpConnection> (service.httpPort()));

    for (const auto& connection : held)
        EXPECT_FALSE (connection->closedWithin (200));

    TcpConnection fifth (service.httpPort());
    EXPECT_TRUE (fifth.closedWithin (3000)) << "the fifth from one address is closed at once";

    // Other addresses are not held up by it, and its own share comes back as its connections end.
    EXPECT_EQ (curl ({ "--interface", "127.0.0.2", service.url() + "/api/ping" }).status, 401);
    held.pop_back();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (curl ({ service.url() + "/api/ping" }).status, 401);
}

TEST_F (ServiceLimits, ADualStackListenerSeesIpv4ClientsAsTheirIpv4Addresses)
{
    // Bound to the IPv4-mapped loopback address, every peer arrives as ::ffff:127.0.0.x.
    ServiceProcess service (data, { "--listen", "::ffff:127.0.0.1:0", "--test-controls" });
    ASSERT_TRUE (service.running()) << service.output();
    ASSERT_EQ (service.url().rfind ("http://[::ffff:127.0.0.1]:", 0), 0u) << service.url();

    const auto token = makeAccount (service.url(), uniqueEmail());
    ASSERT_FALSE (token.empty()) << "the test controls take it for loopback";

    const std::string code = "hlvry-dualstak";
    ASSERT_EQ (curl ({ "-X", "POST", "-H", bearer (token), "--data", " ",
                       "http://127.0.0.1:" + std::to_string (service.httpPort()) + "/api/live/register?code=" + code })
                   .status,
               200);

    const auto host = ControlDatagram::host (code);
    const Bytes hostDatagram (host.data(), host.data() + host.size);
    UdpPeer intruder ("127.0.0.2");
    intruder.sendTo (service.relayPort(), hostDatagram);
    EXPECT_FALSE (intruder.receive (1000).has_value());

    UdpPeer sender;
    sender.sendTo (service.relayPort(), hostDatagram);
    const auto answer = sender.receive (3000);
    ASSERT_TRUE (answer.has_value()) << "the address that registered it hosts it";
    EXPECT_EQ (*answer, datagramOf ("SUBS\x01"));
}
