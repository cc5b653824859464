// The relay as a sender, WebSocket listeners and UDP listeners meet it: "HOST" answered like a
// subscriber from the relay's own port, packets forwarded as sent, talkback back to the sender.

#include "ServiceTestSupport.h"

#include "transport/StreamPackets.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
struct Relay : ::testing::Test
{
    const std::string base = fixtureUrl();
    const unsigned short relayPort = fixtureRelayPort();
    std::string code;

    void SetUp() override
    {
        clearRules (base);
        code = "hlvry-" + uniqueEmail().substr (4, 8);
        const auto token = makeAccount (base, uniqueEmail());
        ASSERT_EQ (curl ({ "-X", "POST", "-H", bearer (token), "--data", " ",
                           base + "/api/live/register?code=" + code + "&name=relay" })
                       .status,
                   200);
    }

    static Bytes control (const ControlDatagram& d) { return { d.data(), d.data() + d.size }; }

    /** A sender that has sent "HOST" and heard "SUBS" back from the relay's port. */
    void host (UdpPeer& sender)
    {
        sender.sendTo (relayPort, control (ControlDatagram::host (code)));
        unsigned short from = 0;
        const auto answer = sender.receive (3000, &from);
        ASSERT_TRUE (answer.has_value()) << "no answer to HOST";
        EXPECT_EQ (*answer, datagramOf ("SUBS\x01"));
        EXPECT_EQ (from, relayPort);
    }

    Json relayState() { return curl ({ base + "/_test/relay" }).json(); }

    /** What the relay holds for one code (other tests' senders may still be there). */
    std::size_t countFor (const char* list, const std::string& forCode)
    {
        std::size_t n = 0;
        const auto state = relayState();

        for (const auto& entry : state[list])
            n += entry["code"] == forCode ? 1 : 0;

        return n;
    }
};
}

TEST_F (Relay, AnswersARegisteredHostWithSubsThenKeepFromItsPort)
{
    UdpPeer sender;
    host (sender);

    for (int i = 0; i < 2; ++i)
    {
        unsigned short from = 0;
        const auto keep = sender.receive (2500, &from);
        ASSERT_TRUE (keep.has_value()) << "no KEEP " << i;
        EXPECT_EQ (*keep, datagramOf ("KEEP"));
        EXPECT_EQ (from, relayPort);
        sender.sendTo (relayPort, control (ControlDatagram::host (code))); // a live sender's HOST every second
    }
}

TEST_F (Relay, IgnoresAHostWhoseCodeIsNotRegistered)
{
    UdpPeer sender;
    sender.sendTo (relayPort, control (ControlDatagram::host ("hlvry-notregd")));
    EXPECT_FALSE (sender.receive (1500).has_value());
    EXPECT_EQ (countFor ("hosts", "hlvry-notregd"), 0u);
}

TEST_F (Relay, ForwardsAudioAsSentToWebSocketAndUdpListeners)
{
    UdpPeer sender, listener, stranger;
    host (sender);

    WebSocketClient ws (8742, "/ws?c=" + code);
    ASSERT_TRUE (ws.connected());
    listener.sendTo (relayPort, control (ControlDatagram::join (code)));
    stranger.sendTo (relayPort, control (ControlDatagram::join ("hlvry-other")));

    // Wait until the relay knows both listeners, then send.
    for (int i = 0; i < 50 && (countFor ("webSockets", code) == 0 || countFor ("listeners", code) == 0); ++i)
        listener.sendTo (relayPort, control (ControlDatagram::keepAlive()));

    for (const bool sealed : { true, false })
    {
        const auto packet = audioPacket (sealed ? 7 : 8, sealed);
        sender.sendTo (relayPort, packet);

        const auto overWs = ws.receive (3000);
        ASSERT_TRUE (overWs.has_value());
        EXPECT_EQ (*overWs, packet);

        unsigned short from = 0;
        auto overUdp = listener.receive (3000, &from);

        while (overUdp && classifyDatagram (overUdp->data(), overUdp->size()) != DatagramKind::audio)
            overUdp = listener.receive (3000, &from);

        ASSERT_TRUE (overUdp.has_value());
        EXPECT_EQ (*overUdp, packet);
        EXPECT_EQ (from, relayPort);
    }

    // Not whole packets, and packets from anyone but the code's sender, go nowhere.
    auto cut = audioPacket (9);
    cut.pop_back();
    sender.sendTo (relayPort, cut);
    stranger.sendTo (relayPort, audioPacket (10));
    sender.sendTo (relayPort, audioPacket (11));

    const auto next = ws.receive (3000);
    ASSERT_TRUE (next.has_value());
    EXPECT_EQ (*next, audioPacket (11));
    EXPECT_FALSE (stranger.receivePacket (500).has_value()) << "a listener of another code heard this one";
}

TEST_F (Relay, PassesTalkbackFromListenersToTheSender)
{
    UdpPeer sender, listener;
    host (sender);
    listener.sendTo (relayPort, control (ControlDatagram::join (code)));
    WebSocketClient ws (8742, "/ws?c=" + code);
    ASSERT_TRUE (ws.connected());

    for (int i = 0; i < 50 && (countFor ("webSockets", code) == 0 || countFor ("listeners", code) == 0); ++i)
        listener.sendTo (relayPort, control (ControlDatagram::keepAlive()));

    const auto fromUdp = audioPacket (1, false, 1);
    listener.sendTo (relayPort, fromUdp);
    auto got = sender.receivePacket (3000);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (*got, fromUdp);

    const auto fromWs = audioPacket (2, true, 1);
    ws.send (fromWs);
    got = sender.receivePacket (3000);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (*got, fromWs);
}

TEST_F (Relay, DropsASenderThatFallsSilent)
{
    UdpPeer sender, listener;
    host (sender);
    listener.sendTo (relayPort, control (ControlDatagram::join (code)));
    ASSERT_EQ (countFor ("hosts", code), 1u);

    advanceClock (base, 6000); // past the relay's 5 s of silence
    EXPECT_EQ (countFor ("hosts", code), 0u);
    EXPECT_EQ (countFor ("listeners", code), 0u) << "a listener without KEEP goes too";

    // Its audio now goes nowhere, and no KEEP comes back to it.
    listener.sendTo (relayPort, control (ControlDatagram::join (code)));
    sender.sendTo (relayPort, audioPacket (1));
    EXPECT_FALSE (listener.receivePacket (1000).has_value());

    while (auto d = sender.receive (0)) // what was already on its way
        (void)d;

    EXPECT_FALSE (sender.receive (1500).has_value());

    // Its next HOST starts over.
    host (sender);
}
