// The relay as a sender, WebSocket listeners and UDP listeners meet it: "HOST" answered like a
// subscriber from the relay's own port, packets forwarded as sent, talkback back to the sender.

#include "ServiceTestSupport.h"

#include "transport/StreamPackets.h"

#include <gtest/gtest.h>

#include <thread>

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

TEST_F (Relay, TakesHostOnlyFromTheAddressThatRegisteredTheCode)
{
    // Anyone with the share link knows the code; an intruder on another address never gets SUBS.
    UdpPeer intruder ("127.0.0.2");
    intruder.sendTo (relayPort, control (ControlDatagram::host (code)));
    EXPECT_FALSE (intruder.receive (1500).has_value());
    EXPECT_EQ (countFor ("hosts", code), 0u);

    UdpPeer sender; // the registering address, any port
    host (sender);

    // Registered again from 127.0.0.2, the code is hosted from there once the old sender is gone.
    const auto token = makeAccount (base, uniqueEmail());
    const auto other = "hlvry-" + uniqueEmail().substr (4, 8);
    ASSERT_EQ (curl ({ "--interface", "127.0.0.2", "-X", "POST", "-H", bearer (token), "--data", " ",
                       "http://127.0.0.1:8742/api/live/register?code=" + other })
                   .status,
               200);
    UdpPeer fromFirst;
    fromFirst.sendTo (relayPort, control (ControlDatagram::host (other)));
    EXPECT_FALSE (fromFirst.receive (1500).has_value()) << "127.0.0.1 did not register this one";
    intruder.sendTo (relayPort, control (ControlDatagram::host (other)));
    const auto answer = intruder.receive (3000);
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (*answer, datagramOf ("SUBS\x01"));
}

TEST_F (Relay, TakesJoinOnlyForARegisteredCode)
{
    UdpPeer listener;
    listener.sendTo (relayPort, control (ControlDatagram::join ("hlvry-notregd")));
    listener.sendTo (relayPort, control (ControlDatagram::keepAlive()));
    EXPECT_EQ (countFor ("listeners", "hlvry-notregd"), 0u);

    listener.sendTo (relayPort, control (ControlDatagram::join (code)));
    EXPECT_EQ (countFor ("listeners", code), 1u);
}

TEST_F (Relay, AForgedJoinDrawsAtMostOneSecondOfTheStream)
{
    UdpPeer sender;
    host (sender);

    // What a forged "JOIN" with 127.0.0.2 as its source does: that address never asked, never answers.
    UdpPeer victim ("127.0.0.2");
    victim.sendTo (relayPort, control (ControlDatagram::join (code)));
    ASSERT_EQ (countFor ("listeners", code), 1u);

    // Two seconds of the stream (128 frames at 48 kHz a packet), sent in bursts the victim can take.
    constexpr std::uint32_t packets = 750, perSecond = 375;
    std::uint32_t heard = 0;

    for (std::uint32_t sequence = 0; sequence < packets; ++sequence)
    {
        sender.sendTo (relayPort, audioPacket (sequence));

        if (sequence % 50 == 49)
            while (victim.receivePacket (200))
                ++heard;
    }

    while (victim.receivePacket (500))
        ++heard;

    EXPECT_GT (heard, 0u);
    EXPECT_LE (heard, perSecond) << "an unconfirmed address gets one second of the stream at most";

    // Joining again starts no new second; its first KEEP (a real listener's) opens the stream.
    victim.sendTo (relayPort, control (ControlDatagram::join (code)));
    sender.sendTo (relayPort, audioPacket (packets));
    EXPECT_FALSE (victim.receivePacket (500).has_value());

    victim.sendTo (relayPort, control (ControlDatagram::keepAlive()));
    ASSERT_EQ (countFor ("listeners", code), 1u); // the KEEP has been handled
    sender.sendTo (relayPort, audioPacket (packets + 1));
    const auto after = victim.receivePacket (3000);
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (*after, audioPacket (packets + 1));
}

TEST_F (Relay, ForgedJoinsNeverShutOutARealListener)
{
    UdpPeer sender;
    host (sender);

    // Forged JOINs from as many ports of 127.0.0.2, paced so that the relay's socket takes them all.
    auto forgeJoins = [&] (unsigned short firstPort, unsigned short count)
    {
        for (unsigned short i = 0; i < count; ++i)
        {
            UdpPeer forger ("127.0.0.2", std::uint16_t (firstPort + i));
            forger.sendTo (relayPort, control (ControlDatagram::join (code)));

            if (i % 128 == 127)
                relayState();
        }
    };

    auto confirmedListeners = [&]
    {
        std::size_t confirmed = 0;
        const auto state = relayState();

        for (const auto& entry : state["listeners"])
            confirmed += entry["code"] == code && entry["confirmed"] == true ? 1 : 0;

        return confirmed;
    };

    forgeJoins (20000, 4096);
    EXPECT_EQ (countFor ("listeners", code), 64u) << "a code's listeners are capped";

    // A real listener joins and answers, again and again as a receiver does (the relay may still be
    // working through the forged ones).
    UdpPeer listener;

    for (int i = 0; i < 50 && confirmedListeners() == 0; ++i)
    {
        listener.sendTo (relayPort, control (ControlDatagram::join (code)));
        listener.sendTo (relayPort, control (ControlDatagram::keepAlive()));
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    ASSERT_EQ (confirmedListeners(), 1u);

    // Further forged JOINs push out unconfirmed listeners only.
    forgeJoins (30000, 256);
    EXPECT_EQ (confirmedListeners(), 1u);
    EXPECT_EQ (countFor ("listeners", code), 64u);
    sender.sendTo (relayPort, audioPacket (5));
    const auto got = listener.receivePacket (3000);
    ASSERT_TRUE (got.has_value()) << "the real listener hears the stream";
    EXPECT_EQ (*got, audioPacket (5));
}

TEST_F (Relay, EndsWebSocketClientsThatFallIdle)
{
    UdpPeer sender;
    host (sender);
    WebSocketClient ws (8742, "/ws?c=" + code);
    ASSERT_TRUE (ws.connected());

    for (int i = 0; i < 50 && countFor ("webSockets", code) == 0; ++i)
        ;

    // Packets keep it open, however long it has been connected.
    for (std::uint32_t sequence = 0; sequence < 2; ++sequence)
    {
        sender.sendTo (relayPort, audioPacket (sequence));
        ASSERT_TRUE (ws.receive (3000).has_value());
        advanceClock (base, 3000);
        EXPECT_EQ (countFor ("webSockets", code), 1u) << "open after " << (sequence + 1) * 3 << " s";
    }

    advanceClock (base, 3000); // six seconds since its last packet
    EXPECT_TRUE (ws.endedWithin (3000));
    EXPECT_EQ (countFor ("webSockets", code), 0u);
}
