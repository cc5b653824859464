// The relay's road as the receiver takes it, against the stand-in: its back-off on a test clock,
// and coming back after the service itself went away.

#include "receiver/RelaySubscription.h"

#include "tests/service/ServiceTestSupport.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestPackets.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
// For the callable that turn() takes to learn whether it should stop; these tests let each turn
// run to its end.
const auto neverStop = [] { return false; };

struct RelayBackOff : ::testing::Test
{
    // The order matters: the stream is built from the clock and the relay from the stream, and
    // they are destroyed in reverse. The relay is handed only the stream, yet its waits follow
    // this clock.
    ManualClock clock;
    ReceiverStream stream { clock };
    RelaySubscription relay { stream };

    // Rules are kept by the fixture service, not by this object, so they are cleared both before a
    // test and after it; a refusal left behind would reach the next test that connects.
    void SetUp() override { clearRules (fixtureUrl()); }
    void TearDown() override
    {
        relay.end();
        clearRules (fixtureUrl());
    }

    // Moves the clock first and then gives the relay one turn, since a wait that has run out leads
    // to an attempt only when turn() is called.
    void turnAfter (double ms)
    {
        clock.advance (ms);
        relay.turn (neverStop);
    }
};
}

TEST_F (RelayBackOff, WaitsOneTwoFourEightThenEightSecondsWhileNothingComes)
{
    addRule (fixtureUrl(), { { "path", "/ws" }, { "status", 503 } }); // every upgrade refused

    stream.begin ("hlvry-backoffs");
    relay.begin ("ws://localhost:8742/ws?c=hlvry-backoffs");
    relay.turn (neverStop);
    EXPECT_EQ (relay.getAttempts(), 1) << "the first connect at once";

    int expectedAttempts = 1;

    // In the first round the turn at 0 ms schedules the next attempt for 1000 ms. At 999 ms the
    // count is still 1, and at 1000 ms it becomes 2. The second 8000 shows that the wait stops
    // doubling, and the loop ends at six attempts.
    for (const double wait : { 1000.0, 2000.0, 4000.0, 8000.0, 8000.0 })
    {
        turnAfter (0.0);       // the failure schedules the next attempt
        turnAfter (wait - 1.0);
        EXPECT_EQ (relay.getAttempts(), expectedAttempts) << "not before " << wait << " ms";
        turnAfter (1.0);
        EXPECT_EQ (relay.getAttempts(), ++expectedAttempts) << "after " << wait << " ms";
    }

    EXPECT_EQ (stream.getStatus(), ReceiverStatus::nothingArriving) << "never reconnecting: nothing ever arrived";
}

TEST (RelayRoad, ComesBackAfterTheServiceWentAwayAndReturned)
{
    // Both service processes use this folder, so it is declared first and outlives them.
    TempFolder data;
    // Held by pointer so that the first process can be destroyed in mid-test, before a second one
    // listens on its port.
    auto service = std::make_unique<ServiceProcess> (data.get().getFullPathName().toStdString(), std::vector<std::string> { "--test-controls" });
    ASSERT_TRUE (service->running()) << service->output();
    // Kept in a variable because it is needed after the first process object is gone.
    const auto port = service->httpPort();

    // The relay opens WebSockets only for registered codes; the registration outlives the restart.
    const auto token = makeAccount (service->url(), uniqueEmail());
    ASSERT_EQ (curl ({ "-X", "POST", "-H", bearer (token), "--data", " ", service->url() + "/api/live/register?code=hlvry-comeback" }).status, 200);
    const auto address = "ws://127.0.0.1:" + std::to_string (port) + "/ws?c=hlvry-comeback";

    ManualClock clock;
    ReceiverStream stream (clock);
    RelaySubscription relay (stream);
    stream.begin ("hlvry-comeback");
    relay.begin (address);
    relay.turn (neverStop);
    ASSERT_EQ (relay.getAttempts(), 1);
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::connecting) << "open";

    ASSERT_TRUE (service->stop());
    service.reset();

    // The close arrives on the WebSocket's own thread; the turns meanwhile schedule the reconnect.
    for (int i = 0; i < 100 && relay.getAttempts() == 1; ++i)
    {
        // At most 100 steps of 100 ms, ten seconds on the test clock. The loop leaves as soon as a
        // second attempt is counted, so it does not depend on when the close is noticed.
        clock.advance (100.0);
        relay.turn (neverStop);
    }

    EXPECT_GE (relay.getAttempts(), 2) << "it tried again";

    // Back on the same port: the next attempt, however long the back-off has grown, opens.
    ServiceProcess again (data.get().getFullPathName().toStdString(), { "--listen", "127.0.0.1:" + std::to_string (port) });
    ASSERT_TRUE (again.running()) << again.output();
    // Counted only once the new process is running, so the next attempt is bound to find a
    // listener.
    const int before = relay.getAttempts();

    // Up to 40 seconds on the test clock, well beyond the longest wait of 8, so an attempt falls
    // due whatever stage the back-off has reached.
    for (int i = 0; i < 40 && relay.getAttempts() == before; ++i)
    {
        clock.advance (1000.0);
        relay.turn (neverStop);
    }

    ASSERT_EQ (relay.getAttempts(), before + 1);
    clock.advance (8000.0);
    relay.turn (neverStop);
    EXPECT_EQ (relay.getAttempts(), before + 1) << "open again: no further attempts";
    relay.end();
}

TEST (RelayRoad, AConnectionThatClosesAfterPacketsSaysReconnecting)
{
    TempFolder data;
    ServiceProcess service (data.get().getFullPathName().toStdString(), { "--test-controls" });
    ASSERT_TRUE (service.running()) << service.output();

    // A live code with a sender behind it: registered, then hosted over UDP.
    const std::string code = "hlvry-reconnect";
    const auto token = makeAccount (service.url(), uniqueEmail());
    ASSERT_EQ (curl ({ "-X", "POST", "-H", bearer (token), "--data", " ", service.url() + "/api/live/register?code=" + code }).status, 200);
    UdpPeer sender;
    const auto host = ControlDatagram::host (code);
    sender.sendTo (service.relayPort(), Bytes (host.data(), host.data() + host.size));
    // The relay's answer shows that the host is known before the receiver subscribes and before
    // audio is sent.
    ASSERT_TRUE (sender.receive (2000).has_value()) << "the relay answers the host";

    // No test clock is passed here, unlike in the other tests: this one waits for real packets and
    // a real close.
    ReceiverStream stream;
    RelaySubscription relay (stream);
    stream.begin (code);
    relay.begin ("ws://127.0.0.1:" + std::to_string (service.httpPort()) + "/ws?c=" + code);
    relay.turn (neverStop);
    ASSERT_EQ (stream.getStatus(), ReceiverStatus::connecting);

    const auto key = keyOf (code);
    const std::vector<float> frames (256, 0.25f);

    // UDP may lose packets and the relay takes time to pass them on, so up to 50 are sent, each
    // with a new number, until one has been accepted.
    for (std::uint32_t sequence = 0; sequence < 50 && stream.getAcceptedPackets() == 0; ++sequence)
    {
        sender.sendTo (service.relayPort(), audioPacket (frames, 48000, sequence, &key));
        relay.turn (neverStop);
    }

    ASSERT_GT (stream.getAcceptedPackets(), 0u) << "sealed packets came through the relay";

    ASSERT_TRUE (service.stop());

    // The packets accepted above make the difference: after them a closed connection reads as
    // reconnecting, whereas a relay that never delivered any reads as nothingArriving. The bound
    // keeps a failure from hanging the test.
    for (int i = 0; i < 100 && stream.getStatus() != ReceiverStatus::reconnecting; ++i)
        relay.turn (neverStop);

    EXPECT_EQ (stream.getStatus(), ReceiverStatus::reconnecting);
    relay.end();
}
