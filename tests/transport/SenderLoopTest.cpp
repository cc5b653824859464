// The send loop with real sockets on loopback: the test plays the LAN receivers and the relay, and
// drives time by hand.

#include "transport/SenderLoop.h"
#include "transport/StreamSealing.h"

#include "tests/support/FakeNameLookup.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/QueuedProgram.h"
#include "tests/support/TestPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace korvid;
using korvid::test::Datagram;
using korvid::test::FakeNameLookups;
using korvid::test::LoopbackPeer;
using korvid::test::QueuedProgram;
using korvid::test::keyOf;
using korvid::test::talkPacket;

namespace
{
// The first test pins this to 128: 128 stereo frames of floats are 1024 bytes, and with the
// 20-byte header a clear datagram has 1044.
constexpr int frames = SenderLoop::framesPerPacket;

/** One packet's frames: left = base + f, right = -(base + f). */
std::vector<float> packetOf (float base)
{
    // The samples rise by 1 per frame and the right channel is negated, so a shifted, swapped or
    // duplicated channel shows up in a plain comparison. For base 0.5 the packet begins 0.5, -0.5,
    // 1.5, -1.5.
    std::vector<float> p (frames * 2);

    for (int f = 0; f < frames; ++f)
    {
        p[(std::size_t) (2 * f)] = base + (float) f;
        p[(std::size_t) (2 * f + 1)] = -(base + (float) f);
    }

    return p;
}

// Keeps a copy of each talkback packet the loop hands on, so that a test can compare it after
// receive has returned.
class RecordingSink final : public TalkbackSink
{
public:
    void receive (const float* samples, int count, double sampleRate) override
    {
        packets.emplace_back (samples, samples + count);
        rates.push_back (sampleRate);
    }

    std::vector<std::vector<float>> packets;
    // Grows with packets, but the tests clear only packets between cases, so the two indices drift
    // apart and just the last rate can be matched to the last packet.
    std::vector<double> rates;
};

// The samples of a clear packet. d must hold at least a whole header, since the size is an
// unsigned subtraction; the bytes are copied because a datagram's buffer gives no promise of float
// alignment.
std::vector<float> payloadOf (const Datagram& d)
{
    std::vector<float> samples ((d.size() - StreamPacketHeader::size) / sizeof (float));
    std::memcpy (samples.data(), d.data() + StreamPacketHeader::size, samples.size() * sizeof (float));
    return samples;
}

/** The clear payload of a sealed "AUD0", or nothing when it does not open with key. */
std::optional<std::vector<float>> openAudio (const Datagram& d, const StreamKey& key)
{
    const auto header = StreamPacketHeader::read (d.data(), d.size());

    if (! header || ! header->isSealed())
        return std::nullopt;

    // The clear size comes from the header and not from the datagram, which sealing makes longer:
    // 1084 bytes instead of 1044 for a program packet.
    std::vector<float> samples (header->clearPayloadBytes() / sizeof (float));

    if (! openPacket (key, d.data(), d.data() + StreamPacketHeader::size, d.size() - StreamPacketHeader::size,
                      reinterpret_cast<std::uint8_t*> (samples.data()), header->clearPayloadBytes()))
        return std::nullopt;

    return samples;
}

// Runs the loop without a thread: nothing is received or sent except in the turns a test makes, so
// each expectation follows from a known order of events. SetUp binds, attaches the source and the
// sink, and then begins at the same time the first turns use.
struct SenderLoopTest : ::testing::Test
{
    FakeNameLookups lookups;
    // Declared after lookups, whose starter it is built from.
    SenderLoop loop { lookups.starter() };
    QueuedProgram source;
    RecordingSink talkback;
    // Milliseconds, moved forward by hand, so that five seconds of silence cost no real time. The
    // waits in idle and receiveKind still run on the real clock.
    double now = 1000000.0;

    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which is why peers ask port() where to send.
        ASSERT_TRUE (loop.bindToPort (0));
        loop.setSource (&source);
        loop.setTalkbackSink (&talkback);
        loop.begin (now);
    }

    int port() const { return loop.getBoundPort(); }

    /** Sends d from peer and runs one turn once it has reached the loop. */
    template <typename D>
    void deliver (LoopbackPeer& peer, const D& d)
    {
        ASSERT_TRUE (peer.send (port(), d));
        // Even on loopback a datagram may not be readable at once; without this wait the turn
        // could run too early and the test would fail by chance. A failed assertion above ends
        // only this helper, not the test that called it.
        loop.idle (1000);
        loop.turn (now);
    }

    /** Queues n packets and runs the turns that send them. */
    void stream (int n, float firstBase = 0.0f)
    {
        // Bases 1000 apart keep the packets distinct, as one packet spans only 128 values.
        for (int i = 0; i < n; ++i)
            source.push (packetOf (firstBase + 1000.0f * (float) i));

        // Relies on the turns draining the program, which they do even without subscribers or with
        // audio off. It must not be used while the test tone plays, because the program is then
        // left unread and the loop would not end.
        while (! source.empty())
            loop.turn (now);
    }

    /** The "AUD0" packets that reach peer now. */
    static std::vector<Datagram> audioAt (LoopbackPeer& peer)
    {
        std::vector<Datagram> audio;

        // Draining takes everything that has arrived, so a "HOST" waiting at this peer is
        // discarded too; a test that wants it must receive it first.
        for (auto& d : peer.drain())
            if (classifyDatagram (d.data(), d.size()) == DatagramKind::audio)
                audio.push_back (std::move (d));

        return audio;
    }
};
}

TEST_F (SenderLoopTest, SubscribersReceiveTheProgramInOrderWithConsecutiveSequenceNumbers)
{
    LoopbackPeer subscriber, keepOnly;
    deliver (subscriber, ControlDatagram::subscribe());
    deliver (keepOnly, ControlDatagram::keepAlive()); // one that sent "JOIN" to us and then keeps alive

    stream (40, 0.5f);

    // Both peers see the same numbers from 0, so the sequence belongs to the stream and not to a
    // subscriber, and a "KEEP" alone is enough to be served.
    for (auto* peer : { &subscriber, &keepOnly })
    {
        const auto audio = audioAt (*peer);
        ASSERT_EQ (audio.size(), 40u);

        for (std::uint32_t k = 0; k < audio.size(); ++k)
        {
            const auto& d = audio[k];
            ASSERT_EQ (d.size(), 1044u);
            const auto header = *StreamPacketHeader::read (d.data(), d.size());
            EXPECT_EQ (header.version, 1);
            EXPECT_EQ (header.channels, 2);
            EXPECT_FALSE (header.isSealed());
            EXPECT_EQ (header.sampleRate, 48000u);
            EXPECT_EQ (header.sequence, k);
            EXPECT_EQ (header.frameCount, 128);
            ASSERT_EQ (payloadOf (d), packetOf (0.5f + 1000.0f * (float) k)) << "packet " << k;
        }
    }

    // A stream rate that is not finite or not above 0 is ignored; others are sent truncated.
    loop.setSampleRate (std::numeric_limits<double>::quiet_NaN());
    loop.setSampleRate (-1.0);
    loop.setSampleRate (44100.9);
    stream (1);
    const auto next = audioAt (subscriber);
    ASSERT_EQ (next.size(), 1u);
    EXPECT_EQ (StreamPacketHeader::read (next[0].data(), next[0].size())->sampleRate, 44100u);
    // A new rate does not restart the numbering: after packets 0 to 39 comes 40.
    EXPECT_EQ (StreamPacketHeader::read (next[0].data(), next[0].size())->sequence, 40u);
}

TEST_F (SenderLoopTest, WithoutSubscribersTheProgramIsDrainedButNoPacketIsBuilt)
{
    // These 25 packets are thrown away and take no sequence numbers, so the late listener starts
    // at 0 with the current program instead of a backlog.
    stream (25);
    EXPECT_TRUE (source.empty());

    LoopbackPeer late;
    deliver (late, ControlDatagram::subscribe());
    stream (1, 7.0f);
    const auto audio = audioAt (late);
    ASSERT_EQ (audio.size(), 1u);
    EXPECT_EQ (StreamPacketHeader::read (audio[0].data(), audio[0].size())->sequence, 0u);
    EXPECT_EQ (payloadOf (audio[0]), packetOf (7.0f));
}

TEST_F (SenderLoopTest, SilentSubscribersAreDroppedAfterFiveSecondsAndUnreachableOnesWarn)
{
    // The listener confirms with "KEEP", while the others only ever subscribe. All share the
    // loopback address and differ in port, which lets two drops count against one address.
    LoopbackPeer listener, firewalled, again, stubborn;
    deliver (listener, ControlDatagram::keepAlive());
    deliver (firewalled, ControlDatagram::subscribe());

    now += 5000.0;
    stream (1);
    EXPECT_EQ (audioAt (listener).size(), 1u) << "5 s of silence is not more than 5 s";
    EXPECT_EQ (audioAt (firewalled).size(), 1u);

    now += 1.0;
    // Both have now been silent for 5001 ms. The listener speaks up and gets the next packet; the
    // other says nothing and is gone.
    deliver (listener, ControlDatagram::keepAlive());
    stream (1);
    EXPECT_EQ (audioAt (listener).size(), 1u);
    EXPECT_TRUE (audioAt (firewalled).empty()) << "dropped";
    EXPECT_FALSE (loop.reachabilityWarning()) << "one drop of an unconfirmed address only counts";

    // The same address comes back from another port and falls silent, unconfirmed, within 60 s.
    deliver (again, ControlDatagram::subscribe());
    now += 3000.0;
    // Keeps the listener out of the count: after the next step it has been silent for 2001 ms,
    // while the peer that came back has reached 3000 + 2001 = 5001 ms and is dropped.
    deliver (listener, ControlDatagram::keepAlive());
    now += 2001.0;
    loop.turn (now);
    EXPECT_TRUE (loop.reachabilityWarning()) << "the second drop warns";

    deliver (listener, ControlDatagram::keepAlive());
    EXPECT_FALSE (loop.reachabilityWarning()) << "any \"KEEP\" clears it";

    // One that keeps subscribing but never confirms warns once it has gone 8 s unconfirmed, and
    // again every turn while it stays.
    deliver (stubborn, ControlDatagram::subscribe());

    // Four rounds of 2000 ms bring the unconfirmed peer to exactly 8000 ms. Subscribing again in
    // each round saves it from the five-second drop, and yet does not count as a confirmation.
    for (int s = 1; s <= 4; ++s)
    {
        now += 2000.0;
        deliver (stubborn, ControlDatagram::subscribe());
        deliver (listener, ControlDatagram::keepAlive());
    }

    EXPECT_FALSE (loop.reachabilityWarning()) << "8 s is not more than 8 s";
    now += 1.0;
    loop.turn (now);
    EXPECT_TRUE (loop.reachabilityWarning());
    deliver (listener, ControlDatagram::keepAlive());
    // The "KEEP" clears the warning as before, but the unconfirmed peer is still there and raises
    // it again in the same turn.
    EXPECT_TRUE (loop.reachabilityWarning());
}

TEST_F (SenderLoopTest, UnsubscribeStopsTheStreamForThatEndpointOnly)
{
    // The three peers differ only in their ports, so an unsubscribe has to match the whole
    // endpoint; one from a stranger changes nothing.
    LoopbackPeer a, b, stranger;
    deliver (a, ControlDatagram::subscribe());
    deliver (b, ControlDatagram::subscribe());
    deliver (stranger, ControlDatagram::unsubscribe());
    deliver (a, ControlDatagram::unsubscribe());

    stream (3);
    EXPECT_TRUE (audioAt (a).empty());
    EXPECT_EQ (audioAt (b).size(), 3u);
}

TEST_F (SenderLoopTest, IgnoresDatagramsItDoesNotServe)
{
    LoopbackPeer peer;
    // In turn: no bytes at all, three letters of a word, "JOIN", the "HOST" that the loop itself
    // sends to a relay, an "AUD0" header cut off after 8 of its 20 bytes, and an unknown word.
    const Datagram junk[] = { {}, { 'S', 'U', 'B' }, { 'J', 'O', 'I', 'N', 1, 'x' }, { 'H', 'O', 'S', 'T', 1 },
                              { 'A', 'U', 'D', '0', 1, 2, 0, 0 }, { 'X', 'X', 'X', 'X' } };

    for (const auto& d : junk)
    {
        peer.send (port(), d);
        loop.idle (200);
        loop.turn (now);
    }

    stream (1);
    EXPECT_TRUE (audioAt (peer).empty()) << "none of these subscribes";
}

TEST_F (SenderLoopTest, SendAudioOffStopsTheProgramButNotHostNorTalkback)
{
    LoopbackPeer listener, relay;
    loop.setRelay ("127.0.0.1", relay.port(), "hlvry-abcdefgh");
    deliver (listener, ControlDatagram::subscribe());
    loop.setSendAudio (false);

    // With audio off the turns still drain the program, otherwise this would not return.
    stream (5);
    EXPECT_TRUE (audioAt (listener).empty());
    EXPECT_TRUE (relay.receiveKind (DatagramKind::host).has_value());

    deliver (listener, talkPacket (std::vector<float> (480, 0.1f), 48000));
    EXPECT_EQ (talkback.packets.size(), 1u);

    loop.setSendAudio (true);
    stream (1);
    const auto audio = audioAt (listener);
    ASSERT_EQ (audio.size(), 1u);
    EXPECT_EQ (StreamPacketHeader::read (audio[0].data(), audio[0].size())->sequence, 0u)
        << "packets that were not sent took no sequence numbers";
}

TEST_F (SenderLoopTest, TheRelayGetsSealedCopiesAndNeverTheProgramInTheClear)
{
    LoopbackPeer listener, relay;
    // Capitals, a space, a mark and a two-byte letter are there to be normalised. What is left, in
    // the next line, is what both the announcement and the key are made from.
    const std::string typed = "HLVRY-Ab3 d!\xc3\xa9_x";
    const std::string code = "hlvry-ab3d_x";
    const auto key = keyOf (code);

    loop.setRelay ("127.0.0.1", relay.port(), typed);
    loop.turn (now);
    const auto host = relay.receiveKind (DatagramKind::host);
    ASSERT_TRUE (host.has_value());
    EXPECT_EQ (std::string (host->begin(), host->end()), std::string ("HOST\x01", 5) + code);

    // "HOST" once a second, not more.
    loop.turn (now + 999.0);
    EXPECT_FALSE (relay.receiveKind (DatagramKind::host, 50).has_value());
    // The turn at 999 ms did not move now, so this one comes exactly 1000 ms after the first
    // "HOST".
    now += 1000.0;
    loop.turn (now);
    EXPECT_TRUE (relay.receiveKind (DatagramKind::host).has_value());

    // The relay subscribes with the same datagrams as a LAN listener; it is told apart by its
    // endpoint, and that decides whether its copy is sealed.
    deliver (relay, ControlDatagram::subscribe());
    deliver (relay, ControlDatagram::keepAlive());
    deliver (listener, ControlDatagram::subscribe());
    stream (6, 0.25f);

    const auto sealed = audioAt (relay);
    const auto clear = audioAt (listener);
    ASSERT_EQ (sealed.size(), 6u);
    ASSERT_EQ (clear.size(), 6u);

    for (std::size_t k = 0; k < sealed.size(); ++k)
    {
        // The 1044 bytes of the clear packet and 40 more that sealing adds.
        ASSERT_EQ (sealed[k].size(), 1084u);
        const auto sealedHeader = *StreamPacketHeader::read (sealed[k].data(), sealed[k].size());
        const auto clearHeader = *StreamPacketHeader::read (clear[k].data(), clear[k].size());
        // Each packet is numbered once and goes out in two forms, so the relay's copy uses up no
        // number of its own.
        EXPECT_EQ (sealedHeader.sequence, clearHeader.sequence);
        EXPECT_FALSE (clearHeader.isSealed());

        const auto opened = openAudio (sealed[k], key);
        ASSERT_TRUE (opened.has_value()) << "opens with the key of the normalised code";
        EXPECT_EQ (*opened, payloadOf (clear[k]));
        // keyOf takes the text as it stands, so the code as typed gives another key.
        EXPECT_FALSE (openAudio (sealed[k], keyOf (typed)).has_value());
    }

    // Leaving live stops "HOST" and sealing at once; the relay stays subscribed for a while but gets
    // nothing, while the LAN goes on.
    loop.setRelay ("", 0, "");
    // A second has passed, so a "HOST" would be due if the link were still live; without this step
    // its absence would prove nothing.
    now += 1000.0;
    // Renews the relay's subscription, so that the silence checked below comes from holding back
    // clear audio and not from a dropped subscriber.
    deliver (relay, ControlDatagram::keepAlive());
    stream (4);
    EXPECT_TRUE (relay.drain().empty()) << "no \"HOST\", and no packet in the clear";
    EXPECT_EQ (audioAt (listener).size(), 4u);

    // Live again with another code: sealed with the new key.
    loop.setRelay ("127.0.0.1", relay.port(), "hlvry-second");
    now += 1000.0;
    loop.turn (now);
    // The relay need not subscribe again: its last "KEEP" is 1000 ms old, well within the five
    // seconds.
    stream (1);
    const auto again = audioAt (relay);
    ASSERT_EQ (again.size(), 1u);
    EXPECT_TRUE (openAudio (again[0], keyOf ("hlvry-second")).has_value());
}

TEST_F (SenderLoopTest, AHangingLookupOfTheRelayStallsNothingAndLeaksNoClearAudio)
{
    LoopbackPeer listener, relay;
    const auto key = keyOf ("hlvry-abcdefgh");

    // Live with the relay given by name: it answers, the relay subscribes and gets sealed audio.
    loop.setRelay ("relay.example", relay.port(), "hlvry-abcdefgh");

    // Each round waits up to 10 ms of real time for the lookup thread, then jumps the loop's clock
    // by a second so that a "HOST" is due as soon as the address is known. The jumps could outlast
    // a subscription, so the peers subscribe only afterwards.
    for (int i = 0; i < 200 && ! relay.receiveKind (DatagramKind::host, 10); ++i)
        loop.turn (now += 1000.0);

    deliver (relay, ControlDatagram::keepAlive());
    deliver (listener, ControlDatagram::subscribe());
    stream (1);
    const auto first = audioAt (relay);
    ASSERT_EQ (first.size(), 1u);
    EXPECT_TRUE (openAudio (first[0], key).has_value());
    EXPECT_EQ (audioAt (listener).size(), 1u);

    // Off and on again, and now the name server hangs: setRelay returns at once, the LAN is served
    // without a pause, and the relay, whose address is not known again yet, gets nothing.
    lookups.answering = false;
    // Leaving first gives up the known address, so the same name has to be looked up anew and
    // meets the hanging server.
    loop.setRelay ("", 0, "");
    loop.setRelay ("relay.example", relay.port(), "hlvry-abcdefgh");

    for (int s = 0; s < 3; ++s)
    {
        now += 1000.0;
        // The relay stays subscribed throughout, so only the link's memory of its former endpoint
        // keeps clear audio from it. The listener need not renew, as three rounds take 3000 ms of
        // its five seconds.
        deliver (relay, ControlDatagram::keepAlive());
        stream (2);
        EXPECT_EQ (audioAt (listener).size(), 2u);
        EXPECT_TRUE (relay.drain().empty());
    }

    lookups.answering = true;

    // Polls as above. The clock may jump past the listener's five seconds here, so from now on
    // only the relay is checked.
    for (int i = 0; i < 200 && ! relay.receiveKind (DatagramKind::host, 10); ++i)
        loop.turn (now += 1000.0);

    deliver (relay, ControlDatagram::keepAlive());
    stream (1);
    const auto back = audioAt (relay);
    ASSERT_EQ (back.size(), 1u);
    EXPECT_TRUE (openAudio (back[0], key).has_value());
}

TEST_F (SenderLoopTest, TalkbackIsTakenOnlyFromSubscribersWithinItsRatesAndSizes)
{
    LoopbackPeer subscriber, stranger, relay;
    const auto key = keyOf ("hlvry-abcdefgh");
    deliver (subscriber, ControlDatagram::subscribe());
    const std::vector<float> speech (480, 0.5f);

    struct Case
    {
        const char* what;
        LoopbackPeer* from;
        Datagram datagram;
        bool accepted;
    };

    // Builds talkback whose header need not agree with its payload, which talkPacket would not
    // give. The samples are all zero.
    auto header = [] (std::uint8_t channels, std::uint16_t frameCount, std::size_t payload) {
        Datagram d (StreamPacketHeader::size + payload, 0);
        auto h = StreamPacketHeader::talk (48000, 0, frameCount);
        h.channels = channels;
        h.write (d.data());
        return d;
    };

    auto truncated = talkPacket (speech, 48000);
    // One byte short of what the header's 480 frames need.
    truncated.pop_back();
    auto wrongKey = keyOf ("hlvry-other");

    // Each refused case is meant to break one rule only. The two-channel packet carries the 480 *
    // 8 bytes that stereo needs, and the 4097-frame one its full 4097 * 4, so their sizes alone do
    // not rule them out.
    const Case cases[] = {
        { "clear from a subscriber", &subscriber, talkPacket (speech, 48000), true },
        { "from an endpoint that does not listen", &stranger, talkPacket (speech, 48000), false },
        { "rate 0: the listener's own", &subscriber, talkPacket (speech, 0), true },
        { "the lowest rate", &subscriber, talkPacket (speech, 8000), true },
        { "the highest rate", &subscriber, talkPacket (speech, 384000), true },
        { "a rate of 1 Hz", &subscriber, talkPacket (speech, 1), false },
        { "just below the lowest", &subscriber, talkPacket (speech, 7999), false },
        { "just above the highest", &subscriber, talkPacket (speech, 384001), false },
        { "two channels", &subscriber, header (2, 480, 480 * 8), false },
        { "no frames", &subscriber, header (1, 0, 64), false },
        { "4097 frames", &subscriber, header (1, 4097, 4097 * 4), false },
        { "shorter than its frame count", &subscriber, truncated, false },
        { "a bare header", &subscriber, header (1, 480, 0), false },
        { "sealed while no key is set", &subscriber, talkPacket (speech, 48000, &key), false },
    };

    for (const auto& c : cases)
    {
        // Emptied before each delivery, so that the count belongs to this case alone and a packet
        // accepted earlier cannot hide a refusal.
        talkback.packets.clear();
        deliver (*c.from, c.datagram);
        EXPECT_EQ (talkback.packets.size(), c.accepted ? 1u : 0u) << c.what;
    }

    // Sealed talkback opens with the key of the live code; the relay talks once it has subscribed.
    loop.setRelay ("127.0.0.1", relay.port(), "hlvry-abcdefgh");
    loop.turn (now);
    deliver (relay, ControlDatagram::keepAlive());

    // 4096 frames is the most that is accepted; sealed, that makes 20 + 16384 + 40 = 16444 bytes.
    const std::vector<float> longest (4096, -0.25f);
    const Case sealedCases[] = {
        { "sealed from the relay", &relay, talkPacket (speech, 44100, &key), true },
        { "sealed with another key", &relay, talkPacket (speech, 44100, &wrongKey), false },
        { "the longest talkback, sealed", &relay, talkPacket (longest, 48000, &key), true },
        { "clear from the relay", &relay, talkPacket (speech, 48000), true },
    };

    for (const auto& c : sealedCases)
    {
        talkback.packets.clear();
        deliver (*c.from, c.datagram);
        EXPECT_EQ (talkback.packets.size(), c.accepted ? 1u : 0u) << c.what;
    }

    // The packet still held is that of the last case, the clear one from the relay.
    ASSERT_EQ (talkback.packets.size(), 1u);
    EXPECT_EQ (talkback.packets[0], speech);
    talkback.packets.clear();
    deliver (relay, talkPacket (longest, 48000, &key));
    ASSERT_EQ (talkback.packets.size(), 1u);
    EXPECT_EQ (talkback.packets[0], longest) << "the whole of a 16444-byte datagram";
    EXPECT_EQ (talkback.rates.back(), 48000.0);
}

TEST_F (SenderLoopTest, TalkbackIsCleanedBeforeItGoesOn)
{
    LoopbackPeer subscriber;
    deliver (subscriber, ControlDatagram::subscribe());
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    deliver (subscriber, talkPacket ({ 0.5f, nan, inf, -inf, 3.0f, -2.0f, -1.0f, 1.0f }, 48000));
    ASSERT_EQ (talkback.packets.size(), 1u);
    // NaN and both infinities turn into 0 instead of being clamped, 3 and -2 are clamped to 1 and
    // -1, and values exactly at the limits pass unchanged. A NaN left in place would fail the
    // comparison, since it equals nothing.
    EXPECT_EQ (talkback.packets[0], (std::vector<float> { 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, -1.0f, -1.0f, 1.0f }));
}

TEST_F (SenderLoopTest, TheTestToneIsPacedByTheClockAndNotByTheProgram)
{
    LoopbackPeer listener;
    deliver (listener, ControlDatagram::subscribe());
    loop.setTestTone (true);
    // Stays queued to the end of the test, which shows that the tone does not consume the program.
    source.push (packetOf (0.0f));

    // 128 frames at 48000 Hz last about 2.667 ms, and turn returns true when a tone packet was due
    // and went out.
    const double packetMs = 128000.0 / 48000.0;
    EXPECT_TRUE (loop.turn (now)) << "due from the start";
    EXPECT_FALSE (loop.turn (now + 1.0));
    EXPECT_FALSE (loop.turn (now + packetMs - 0.01));
    EXPECT_TRUE (loop.turn (now + packetMs));
    EXPECT_FALSE (source.empty()) << "the program is not read while the tone plays";

    // Up to 100 ms behind it catches up packet by packet; after a longer stall it starts from now.
    int caughtUp = 0;

    // The time is held at 50 ms, so this ends once the tone has caught up. 50 / 2.667 is 18.75, so
    // packets 0 to 18 are due; 0 and 1 went out above, which leaves 17.
    while (loop.turn (now + 50.0))
        ++caughtUp;

    EXPECT_EQ (caughtUp, (int) std::floor (50.0 / packetMs) - 1) << "the packets due up to 50 ms";

    int afterStall = 0;

    // The next packet was due at about 50.7 ms, so the tone is some 949 ms behind, beyond the 100
    // ms it makes up for. It sends one packet and counts on from here, instead of a burst of more
    // than 300.
    while (loop.turn (now + 1000.0))
        ++afterStall;

    EXPECT_EQ (afterStall, 1);

    const auto audio = audioAt (listener);
    ASSERT_EQ (audio.size(), (std::size_t) (2 + caughtUp + afterStall));
    // The first packet starts the sine at phase 0, so the expected value follows from the frame
    // index alone: 1000 Hz at 48000 Hz repeats every 48 frames, with a peak of 0.2.
    const auto tone = payloadOf (audio[0]);

    for (int f = 0; f < frames; ++f)
    {
        const float expected = (float) std::sin (2.0 * 3.14159265358979323846 * 1000.0 * f / 48000.0) * 0.2f;
        ASSERT_NEAR (tone[(std::size_t) (2 * f)], expected, 1e-6f);
        // Both channels carry the identical sample, so exact equality holds here, while the sine
        // itself is compared with a small tolerance.
        ASSERT_EQ (tone[(std::size_t) (2 * f)], tone[(std::size_t) (2 * f + 1)]);
    }
}
