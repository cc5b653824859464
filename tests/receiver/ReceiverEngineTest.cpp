// The engine's own thread on loopback: connecting, replacing a connection and stopping.

#include "receiver/ReceiverEngine.h"
#include "shared/ServiceHosts.h"

#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestPackets.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace korvid;
using korvid::test::audioPacket;
using korvid::test::LoopbackPeer;

// Runs a ReceiverEngine on its own thread against loopback peers, so these tests wait for
// datagrams and states with time limits instead of stepping through turns. connect() starts the
// subscription, and a second connect() ends the first connection and raises the generation by one.
// The last test makes no connection and only checks how the relay's address is put together.
TEST (ReceiverEngine, ConnectsPlaysAndStopsWithinItsTime)
{
    ReceiverEngine engine;
    LoopbackPeer sender;
    engine.connect ("127.0.0.1", sender.port(), "studio", "");
    EXPECT_EQ (engine.getLabel(), "studio");
    EXPECT_EQ (engine.getStatus(), ReceiverStatus::connecting);

    UdpEndpoint receiver;
    // The subscribe's source tells the test which port the engine listens on; the audio is sent
    // there.
    ASSERT_TRUE (sender.receiveKind (DatagramKind::subscribe, 2000, &receiver).has_value());

    engine.getRing().setTarget (256);

    for (std::uint32_t s = 0; s < 4; ++s)
        sender.send (receiver.port, audioPacket (std::vector<float> (256, 0.5f), 48000, s));

    // Waits at most 100 x 10 ms. Four packets of 128 frames make 512, and nothing here reads the
    // ring, so the fill stays there.
    for (int i = 0; i < 100 && engine.getRing().snapshot().fill < 512; ++i)
        juce::Thread::sleep (10);

    EXPECT_EQ (engine.getRing().snapshot().fill, 512);
    EXPECT_EQ (engine.getStreamRate(), 48000.0);

    const auto before = std::chrono::steady_clock::now();
    engine.stop();
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (ReceiverEngine::stopTimeoutMs));
    EXPECT_FALSE (engine.isThreadRunning());
    EXPECT_EQ (engine.getStatus(), ReceiverStatus::idle);
    EXPECT_FALSE (engine.isTalkInEnabled());
    EXPECT_TRUE (sender.receiveKind (DatagramKind::unsubscribe, 1000).has_value());
}

TEST (ReceiverEngine, ANewConnectionEndsTheOldOne)
{
    ReceiverEngine engine;
    LoopbackPeer first, second;

    engine.connect ("127.0.0.1", first.port(), "first", "");
    ASSERT_TRUE (first.receiveKind (DatagramKind::subscribe).has_value());
    const int generation = engine.getGeneration();

    engine.connect ("127.0.0.1", second.port(), "second", "");
    EXPECT_TRUE (first.receiveKind (DatagramKind::unsubscribe).has_value());
    EXPECT_TRUE (second.receiveKind (DatagramKind::subscribe).has_value());
    EXPECT_EQ (engine.getLabel(), "second");
    EXPECT_EQ (engine.getGeneration(), generation + 1);
}

TEST (ReceiverEngine, ACodeAndAHostNameGoThroughTheRelaysWebSocket)
{
    EXPECT_EQ (ReceiverEngine::relayAddressFor ("relay.example", "hlvry-a/b c"), "wss://relay.example/ws?c=hlvry-a%2Fb%20c");

    // The API host itself: its own scheme and port (the stand-in on loopback speaks ws on 8742).
    const auto api = korvid::ServiceHosts::apiBase();
    const auto expected = (api.startsWith ("https://") ? "wss://" + api.substring (8) : "ws://" + api.substring (7))
                          + "/ws?c=hlvry-abcdefgh";
    // The upper-case name shows that the API host is recognised in any case.
    EXPECT_EQ (ReceiverEngine::relayAddressFor (korvid::ServiceHosts::apiHostName().toUpperCase(), "hlvry-abcdefgh"), expected);
}
