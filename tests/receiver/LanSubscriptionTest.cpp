// The receiver's LAN road with real sockets on loopback: the test plays the sender (and a
// stranger) and drives time by hand.

#include "receiver/ConnectionRoute.h"
#include "receiver/LanSubscription.h"

#include "tests/support/FakeNameLookup.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestPackets.h"

#include <gtest/gtest.h>

using namespace korvid;
using korvid::test::audioPacket;
using korvid::test::Datagram;
using korvid::test::FakeNameLookups;
using korvid::test::keyOf;
using korvid::test::LoopbackPeer;
using korvid::test::ManualClock;

namespace
{
// Drives a LanSubscription one turn at a time on a clock that is moved by hand, with a loopback
// peer in the sender's place. Control datagrams that the subscription sends are read back from the
// peer through heard(). Audio goes the other way, from a peer to the subscription's bound port,
// and shows in the stream's ring and status. start() begins the stream and then the subscription
// with the same code, and has to come before anything is sent to the bound port. The last test
// needs none of this and checks the choice between LAN and relay as a plain function.
struct LanSubscriptionTest : ::testing::Test
{
    ManualClock clock;
    // Declaration order matters here: members are constructed from top to bottom, so the clock has
    // to stand before the stream, and the stream and the lookups before the subscription that is
    // built from them.
    ReceiverStream stream { clock };
    FakeNameLookups lookups;
    LanSubscription lan { stream, lookups.starter() };
    LoopbackPeer sender;

    void start (const std::string& code = "", const std::string& host = "127.0.0.1")
    {
        stream.begin (code);
        // A failed ASSERT leaves only start(), not the test that called it, so the test would run
        // on and report further failures.
        ASSERT_TRUE (lan.begin (host, sender.port(), code));
    }

    /** The kinds of what reached the sender so far. */
    std::vector<DatagramKind> heard()
    {
        std::vector<DatagramKind> kinds;

        // Draining empties the socket, so each call gives only what came since the last one. Tests
        // also call it just to discard what they do not want to count.
        for (const auto& d : sender.drain())
            kinds.push_back (classifyDatagram (d.data(), d.size()));

        return kinds;
    }

    /** A turn one second later. */
    void second()
    {
        // The time moves first, so that the turn already sees the new second.
        clock.advance (1000.0);
        lan.turn();
    }

    void sendAudio (LoopbackPeer& from, std::uint32_t sequence, const StreamKey* sealWith = nullptr)
    {
        // The 256 floats are 128 stereo frames, which is why one accepted packet brings the ring's
        // fill to 128.
        from.send (lan.getBoundPort(), audioPacket (std::vector<float> (256, 0.25f), 48000, sequence, sealWith));
    }

    /** Turns until the datagrams that were sent have been read. */
    void readWhatArrived()
    {
        for (int i = 0; i < 3; ++i)
            lan.turn();
    }
};

using Kinds = std::vector<DatagramKind>;
}

TEST_F (LanSubscriptionTest, SubscribesKeepsAliveEverySecondAndUnsubscribes)
{
    start();
    // No turn has run yet: begin() itself sends the subscribe.
    EXPECT_EQ (heard(), Kinds { DatagramKind::subscribe });

    lan.turn();
    EXPECT_EQ (heard(), Kinds { DatagramKind::keepAlive }) << "the first keep-alive goes at once";

    // One millisecond short of the interval nothing is due; the next step makes it exactly 1000
    // ms, and that is enough.
    clock.advance (999.0);
    lan.turn();
    EXPECT_EQ (heard(), Kinds {});

    clock.advance (1.0);
    lan.turn();
    EXPECT_EQ (heard(), Kinds { DatagramKind::keepAlive });

    // The unsubscribe leaves within end(), with no turn after it.
    lan.end();
    EXPECT_EQ (heard(), Kinds { DatagramKind::unsubscribe });
}

TEST_F (LanSubscriptionTest, SubscribesAgainWhileNothingArrives)
{
    start();
    lan.turn();
    second();
    second();
    second(); // 3 s since the connection began: not more than 3 s yet
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::connecting);
    heard();

    // Now 4000 ms have passed without a packet, which is over the limit of 3 s, so the keep-alive
    // is followed by a new subscribe.
    second();
    EXPECT_EQ (heard(), (Kinds { DatagramKind::keepAlive, DatagramKind::subscribe }));
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::nothingArriving);

    second();
    EXPECT_EQ (heard(), (Kinds { DatagramKind::keepAlive, DatagramKind::subscribe })) << "every second";

    // Audio arrives: the stream fills and the subscription is left alone.
    sendAudio (sender, 0);
    readWhatArrived();
    EXPECT_EQ (stream.getRing().snapshot().fill, 128);
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::connecting) << "filling the ring";
    heard();

    // The packet is only one second old at this turn, so the keep-alive goes out alone.
    second();
    EXPECT_EQ (heard(), Kinds { DatagramKind::keepAlive });
}

TEST_F (LanSubscriptionTest, JoinsWithALiveCode)
{
    start ("hlvry-abcdefgh");
    const auto join = sender.receive (1000);
    ASSERT_TRUE (join.has_value());
    EXPECT_EQ (classifyDatagram (join->data(), join->size()), DatagramKind::join);
    EXPECT_EQ (liveCodeOfDatagram (join->data(), join->size()), "hlvry-abcdefgh");

    // Four seconds of silence, enough to pass the 3 s limit; the repeated request is a join again
    // because the stream has a code.
    for (int i = 0; i < 4; ++i)
        second();

    EXPECT_EQ (heard().back(), DatagramKind::join) << "and joins again while nothing arrives";
}

TEST_F (LanSubscriptionTest, HearsOnlyTheSenderItSubscribedTo)
{
    start();
    // The stranger's packets are built exactly like the sender's, so only where they come from can
    // tell them apart.
    LoopbackPeer stranger;

    for (std::uint32_t s = 0; s < 5; ++s)
        sendAudio (stranger, s);

    readWhatArrived();
    EXPECT_EQ (stream.getRing().snapshot().fill, 0);
    // A refused packet must not set the stream's rate either.
    EXPECT_EQ (stream.getStreamRate(), 0.0);

    // Sequence 0 comes after the stranger's 0 to 4 and still plays, so their numbers left no trace
    // in the stream.
    sendAudio (sender, 0);
    readWhatArrived();
    EXPECT_EQ (stream.getRing().snapshot().fill, 128);
}

TEST_F (LanSubscriptionTest, ForgeriesDoNotHideThatNothingArrives)
{
    start ("hlvry-abcdefgh");
    const auto otherKey = keyOf ("hlvry-forgedaa");
    std::uint32_t sequence = 0;

    // The forged packets arrive at 0, 1000, 2000 and 3000 ms. At the last turn, at 4000 ms, the
    // newest is only 1 s old, so if forgeries counted as arrivals the status could not be
    // nothingArriving.
    for (int i = 0; i < 4; ++i)
    {
        sendAudio (sender, sequence++, &otherKey);
        readWhatArrived();
        clock.advance (1000.0);
    }

    lan.turn();
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::nothingArriving);
    EXPECT_EQ (stream.getRing().snapshot().fill, 0);
}

TEST_F (LanSubscriptionTest, LooksANameUpAndTriesAgainWhenItFails)
{
    lookups.failuresLeft = 1;
    start ("", "studio.local");
    lan.turn();
    EXPECT_EQ (heard(), Kinds {}) << "nowhere to send yet";
    EXPECT_EQ (lookups.started.load(), 1);

    second(); // the next keep-alive turn looks again
    // This further turn gives the second lookup's answer its chance to be used, after which the
    // subscribe goes out.
    lan.turn();
    EXPECT_EQ (lookups.started.load(), 2);
    EXPECT_EQ (heard(), Kinds { DatagramKind::subscribe });

    second();
    EXPECT_EQ (heard(), Kinds { DatagramKind::keepAlive });
}

TEST_F (LanSubscriptionTest, TheLongestPacketsArriveWhole)
{
    const std::string code = "hlvry-abcdefgh";
    const auto key = keyOf (code);
    // The host runs at the packets' own rate, so frame counts and talk samples can be compared
    // unchanged.
    stream.setHostRate (48000.0);
    start (code);

    // The longest "TALK", and the longest "AUD0" that one UDP datagram over IPv4 carries, sealed.
    constexpr std::size_t largestUdpPayload = 65507;
    // A stereo frame takes 8 bytes, and the division rounds down so that the datagram never
    // exceeds the limit. Without header and seal it would be 65507 / 8 = 8188 frames; both are
    // taken off first.
    constexpr int audioFrames =
        (int) ((largestUdpPayload - StreamPacketHeader::size - StreamPacketHeader::sealOverhead) /
               (2 * sizeof (float)));
    ASSERT_TRUE (
        sender.send (lan.getBoundPort(), audioPacket (std::vector<float> (2 * audioFrames, 0.25f), 48000, 0, &key)));
    ASSERT_TRUE (sender.send (
        lan.getBoundPort(), korvid::test::talkPacket (std::vector<float> (TalkPacket::maxFrames, 0.5f), 48000, &key)));
    readWhatArrived();

    EXPECT_EQ (stream.getRing().snapshot().fill, audioFrames);

    // The buffer starts as zeros, so the comparison with 0.5 also shows that read() filled all of
    // it.
    std::vector<float> talk (TalkPacket::maxFrames);
    EXPECT_TRUE (stream.getTalkback().read (talk.data(), (int) talk.size()));
    EXPECT_EQ (talk, std::vector<float> (TalkPacket::maxFrames, 0.5f));
}

TEST_F (LanSubscriptionTest, RefusesWhatIsNoPort)
{
    // 0 and 65536 lie just outside the valid range at either end. Cut to 16 bits, 100000 would
    // pass for port 34464, so the check has to come before any narrowing.
    for (const int port : { 0, -1, 65536, 100000 })
        EXPECT_FALSE (lan.begin ("127.0.0.1", port, "")) << port;
}

TEST (ConnectionRoute, TheRelayOnlyForANamedHostWithACode)
{
    struct Case
    {
        const char* host;
        const char* code;
        bool relay;
    };

    // The .local ending counts in any case and with a trailing dot, but the bare name "local" does
    // not have it. Without a code even a public name stays off the relay.
    const Case cases[] = {
        { "192.168.1.20", "hlvry-abcdefgh", false },
        { "studio.local", "hlvry-abcdefgh", false },
        { "studio.local.", "hlvry-abcdefgh", false },
        { "Studio.LOCAL", "hlvry-abcdefgh", false },
        { "live.example.com", "hlvry-abcdefgh", true },
        { "relay", "hlvry-abcdefgh", true },
        { "live.example.com", "", false },
        { "192.168.1.20", "", false },
        { "local", "hlvry-abcdefgh", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (usesRelay (c.host, c.code), c.relay) << c.host << " / " << c.code;
}
