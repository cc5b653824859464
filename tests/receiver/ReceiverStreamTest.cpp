// What packets do to the receiver's stream, fed as bytes with no socket: sequence handling, rates,
// sealing, the checks every packet passes, and talkback.

#include "receiver/ReceiverStream.h"

#include "tests/support/ManualClock.h"
#include "tests/support/TestPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvid;
using korvid::test::audioPacket;
using korvid::test::Datagram;
using korvid::test::keyOf;
using korvid::test::ManualClock;
using korvid::test::talkPacket;
using korvid::test::withByte;

namespace
{
// Each missing sequence number is worth this many frames, so the gap sizes below are multiples of
// 128.
constexpr int packetFrames = 128;
const std::string code = "hlvry-abcdefgh";

/** frames stereo frames: left = base + f, right = -(base + f). */
std::vector<float> counting (float base, int frames = packetFrames)
{
    // Two interleaved floats per frame. Whole numbers this small are exact in a float, so the
    // tests can compare whole vectors with EXPECT_EQ and need no tolerance. The opposite signs
    // show up swapped channels.
    std::vector<float> v ((std::size_t) frames * 2);

    for (int f = 0; f < frames; ++f)
    {
        v[(std::size_t) (2 * f)] = base + (float) f;
        v[(std::size_t) (2 * f + 1)] = -(base + (float) f);
    }

    return v;
}

struct ReceiverStreamTest : ::testing::Test
{
    // Declared before stream because members are constructed in declaration order and stream's
    // constructor takes the clock.
    ManualClock clock;
    ReceiverStream stream { clock };
    const StreamKey key = keyOf (code);

    void SetUp() override
    {
        stream.setHostRate (48000.0);
        // With a target of 0 the ring does not hold back until it has filled, so a single packet
        // of 128 frames can be read straight away by played().
        stream.getRing().setTarget (0);
        stream.begin ("");
    }

    void deliver (const Datagram& d) { stream.handlePacket (d.data(), d.size()); }

    // A null sealWith sends the packet in the clear. Every packet made here carries 128 frames.
    void deliverAudio (std::uint32_t sequence, float base, std::uint32_t rate = 48000, const StreamKey* sealWith = nullptr)
    {
        deliver (audioPacket (counting (base), rate, sequence, sealWith));
    }

    /** Everything the ring holds, in order. */
    std::vector<float> played()
    {
        // The fill is counted in frames, hence two floats for each. Taking the size from the fill
        // means read() asks for exactly what is there, so padding for an underrun cannot slip into
        // a comparison.
        std::vector<float> out ((std::size_t) stream.getRing().snapshot().fill * 2);
        stream.getRing().read (out.data(), (int) out.size() / 2);
        return out;
    }

    static std::vector<float> joined (std::initializer_list<std::vector<float>> parts)
    {
        std::vector<float> all;

        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());

        return all;
    }

    static std::vector<float> silence (int frames) { return std::vector<float> ((std::size_t) frames * 2, 0.0f); }
};
}

TEST_F (ReceiverStreamTest, LostPacketsBecomeSilenceOfTheirLengthThenThePacketPlays)
{
    // After 99 the stream expects 100. When 103 comes, 100, 101 and 102 are missing: 3 x 128 = 384
    // frames of silence, written before the frames of 103 so that later audio keeps its place in
    // time.
    deliverAudio (99, 1000.0f);
    deliverAudio (103, 5000.0f); // 100 was expected

    EXPECT_EQ (played(), joined ({ counting (1000.0f), silence (384), counting (5000.0f) }));
    // The loss is counted in frames, not packets: 384, not 3.
    EXPECT_EQ (stream.getLostFrames(), 384u);
}

TEST_F (ReceiverStreamTest, SequenceJumpsAndLatePackets)
{
    struct Case
    {
        const char* name;
        std::uint32_t last, arriving;
        bool kept;       // the arriving packet is written
        bool startsOver; // the ring is emptied first
    };

    // The distances are counted from the number expected next, last + 1. So 96 against 101 is 5
    // behind, 2 against 1001 is 999 behind, and 2101 against 101 is 2000 ahead, the longest gap
    // still filled; one more starts the ring over.
    const Case cases[] = {
        { "the next one", 100, 101, true, false },
        { "5 behind: late, dropped", 100, 96, false, false },
        { "999 behind: late, dropped", 1000, 2, false, false },
        { "2500 behind: the sender started over", 3000, 501, true, true },
        { "2000 ahead: lost packets", 100, 2101, true, false },
        { "2001 ahead: too far to fill", 100, 2102, true, true },
        { "across the wrap", 0xffffffffu, 0, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new connection for each case, so that its own last packet, and not the previous
        // case's, decides which number is expected.
        stream.begin ("");
        stream.getRing().setTarget (0);
        deliverAudio (c.last, 1.0f);
        const int before = stream.getRing().snapshot().fill;

        deliverAudio (c.arriving, 9000.0f);

        if (! c.kept)
        {
            EXPECT_EQ (stream.getRing().snapshot().fill, before);
            // Checks that the expected number did not move either. Had the late 96 set it to 97,
            // this 101 would have brought in four packets of silence, 512 frames, between the two
            // that are compared.
            deliverAudio (c.last + 1, 200.0f);
            EXPECT_EQ (played(), joined ({ counting (1.0f), counting (200.0f) })) << "the late packet left no trace";
            continue;
        }

        const auto all = played();
        // Only the newest packet is compared, because it is the one part that must be in the ring
        // in each kept case; a long gap pushes the earlier audio out.
        const std::vector<float> last (all.end() - 2 * packetFrames, all.end());
        EXPECT_EQ (last, counting (9000.0f));

        // Unsigned arithmetic carries this across the wrap: 0 - 0xffffffff - 1 is 0 lost packets.
        // For a sender that started over it gives a huge number, which the startsOver branch does
        // not use.
        const auto lost = c.arriving - c.last - 1;
        // The ring may be smaller than the gap. At 2000 lost packets the frames come to 128 x 2002
        // = 256256, but the ring holds 96000, so 192000 floats are expected.
        const auto capacity = (std::size_t) stream.getRing().snapshot().capacity;

        if (c.startsOver)
            EXPECT_EQ (all.size(), (std::size_t) 2 * packetFrames);
        else
            EXPECT_EQ (all.size(), 2 * std::min (capacity, (std::size_t) packetFrames * (2 + lost)));
    }
}

TEST_F (ReceiverStreamTest, ANewRateStartsTheRingOverUnderANewGeneration)
{
    deliverAudio (0, 1.0f);
    const int generation = stream.getGeneration();
    EXPECT_EQ (stream.getStreamRate(), 48000.0);
    // Two seconds of frames at the stream's rate: 2 x 48000 here, and 2 x 44100 = 88200 after the
    // change.
    EXPECT_EQ (stream.getRing().snapshot().capacity, 96000);

    deliverAudio (1, 2.0f); // the same rate: nothing starts over
    EXPECT_EQ (stream.getGeneration(), generation);

    // Both the rate and the sequence jump. At an unchanged rate, 77 after 1 would mean 75 lost
    // packets, or 9600 frames of silence; a new rate drops the old numbering along with the old
    // audio.
    deliverAudio (77, 3.0f, 44100);
    EXPECT_EQ (stream.getStreamRate(), 44100.0);
    EXPECT_EQ (stream.getRing().snapshot().capacity, 88200);
    EXPECT_EQ (stream.getGeneration(), generation + 1);
    EXPECT_EQ (played(), counting (3.0f)) << "no silence for a sequence jump across the change";
}

TEST_F (ReceiverStreamTest, ARateNoStreamHasChangesNothing)
{
    // 7999 and 384001 lie just outside the accepted range of 8000 to 384000, whose two ends are
    // tried in the second loop. The last value is the largest the 32-bit field can carry.
    for (const std::uint32_t rate : { 0u, 1u, 7999u, 384001u, 4294967295u })
    {
        SCOPED_TRACE (rate);
        stream.begin ("");
        deliverAudio (0, 1.0f);
        const int generation = stream.getGeneration();
        // Time has to pass first, or a refused packet that wrongly counted as arriving would also
        // read 0 ms and go unnoticed.
        clock.advance (500.0);

        deliverAudio (1, 2.0f, rate);

        EXPECT_EQ (stream.getRing().snapshot().capacity, 96000);
        EXPECT_EQ (stream.getGeneration(), generation);
        EXPECT_EQ (stream.msSinceLastPacket(), 500.0) << "it does not count as arriving";
        EXPECT_EQ (played(), counting (1.0f));
    }

    for (const std::uint32_t rate : { 8000u, 384000u })
    {
        deliverAudio (0, 1.0f, rate);
        EXPECT_EQ (stream.getStreamRate(), (double) rate);
    }
}

TEST_F (ReceiverStreamTest, WithAKeyOnlyPacketsItOpensAct)
{
    stream.begin (code);
    deliverAudio (10, 1.0f, 48000, &key);
    const int generation = stream.getGeneration();
    // Leaves a mark on the arrival time: a forgery that counted would bring the 700 ms back to 0.
    clock.advance (700.0);

    const auto otherKey = keyOf ("hlvry-forgedaa");
    const auto sealedNext = audioPacket (counting (5.0f), 48000, 11, &key);
    // Flipping one bit of the last byte leaves the header and the length as they were, so only
    // opening the seal can tell this packet from the real one.
    const auto tampered = withByte (sealedNext, sealedNext.size() - 1, sealedNext.back() ^ 1);

    // Each of these would leave a trace if it were acted on: a rate of 96000 would give a capacity
    // of 192000 and a new generation, and sequence 11 would use up the number that the genuine
    // packet needs.
    const Datagram forgeries[] = {
        audioPacket (counting (5.0f), 96000, 5000, &otherKey), // would resize the ring and reset it
        audioPacket (counting (5.0f), 48000, 11, &otherKey),
        tampered,
        audioPacket (counting (5.0f), 96000, 11), // in the clear while a key is held
    };

    for (const auto& forged : forgeries)
        deliver (forged);

    EXPECT_EQ (stream.getRing().snapshot().capacity, 96000);
    EXPECT_EQ (stream.getGeneration(), generation);
    EXPECT_EQ (stream.getStreamRate(), 48000.0);
    EXPECT_EQ (stream.msSinceLastPacket(), 700.0);

    // The genuine 11 comes after three forgeries with the same number. Had one of them moved the
    // expected number on to 12, this packet would be dropped as late.
    deliverAudio (11, 2.0f, 48000, &key);
    EXPECT_EQ (played(), joined ({ counting (1.0f), counting (2.0f) })) << "the sequence went on untouched";
    EXPECT_EQ (stream.msSinceLastPacket(), 0.0);
}

TEST_F (ReceiverStreamTest, ACodeInAnotherCaseCannotOpenTheStream)
{
    stream.begin ("HLVRY-abcdefgh"); // the sender seals with its normalised code
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::connecting);

    for (std::uint32_t s = 0; s < 200; ++s)
        deliverAudio (s, 1.0f, 48000, &key);

    EXPECT_EQ (stream.getRing().snapshot().fill, 0);
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::connecting);
}

TEST_F (ReceiverStreamTest, SealedPacketsNeedAKey)
{
    deliverAudio (0, 1.0f, 48000, &key);
    EXPECT_EQ (stream.getRing().snapshot().fill, 0);
    // The rate in the header is not taken over from a packet that cannot be opened.
    EXPECT_EQ (stream.getStreamRate(), 0.0);
}

TEST_F (ReceiverStreamTest, MalformedAudioIsDropped)
{
    const auto good = audioPacket (counting (1.0f), 48000, 0);

    const auto sealed = audioPacket (counting (1.0f), 48000, 0, &key);

    // Offsets 4, 5 and 6 hold the version, the channel count and the reserved byte. The header is
    // 20 bytes long, so the last two cuts fall exactly at its end and one byte inside it.
    const std::pair<const char*, Datagram> cases[] = {
        { "version 2", withByte (good, 4, 2) },
        { "one channel", withByte (good, 5, 1) },
        { "the reserved byte set", withByte (good, 6, 1) },
        { "no frames", audioPacket ({}, 48000, 0) },
        { "8193 frames", audioPacket (counting (1.0f, 8193), 48000, 0) },
        { "a byte short", Datagram (good.begin(), good.end() - 1) },
        { "only the header", Datagram (good.begin(), good.begin() + 20) },
        { "shorter than a header", Datagram (good.begin(), good.begin() + 19) },
    };

    for (const auto& [name, d] : cases)
    {
        deliver (d);
        EXPECT_EQ (stream.getRing().snapshot().fill, 0) << name;
        EXPECT_EQ (stream.getStreamRate(), 0.0) << name;
    }

    // The stream now holds the key this packet was sealed with, so a missing key cannot be the
    // reason for dropping it; the absent byte is.
    stream.begin (code);
    deliver (Datagram (sealed.begin(), sealed.end() - 1));
    EXPECT_EQ (stream.getRing().snapshot().fill, 0) << "sealed, a byte short";

    stream.begin ("");
    deliver (audioPacket (counting (1.0f, 8192), 48000, 0));
    EXPECT_EQ (stream.getRing().snapshot().fill, 8192) << "the longest packet";
}

TEST_F (ReceiverStreamTest, SamplesThatAreNotAudioBecomeZero)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Three stereo frames. Only values that are not finite are replaced: 1e30 and -3 are far
    // beyond full scale but pass unchanged. NaN never equals itself, so one left in the ring would
    // fail the comparison.
    deliver (audioPacket ({ nan, inf, -inf, 0.5f, 1e30f, -3.0f }, 48000, 0));
    EXPECT_EQ (played(), (std::vector<float> { 0.0f, 0.0f, 0.0f, 0.5f, 1e30f, -3.0f }));
}

TEST_F (ReceiverStreamTest, StatusFollowsTheRing)
{
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::connecting);
    // 256 frames are two packets, so the first packet leaves the ring half way to its target.
    stream.getRing().setTarget (256);
    deliverAudio (0, 1.0f);
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::connecting) << "the ring is filling";

    deliverAudio (1, 1.0f);
    // 64 floats are the 32 stereo frames read below.
    std::vector<float> block (64);
    stream.getRing().read (block.data(), 32); // the audio thread starts playing
    deliverAudio (2, 1.0f);
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::playing);

    stream.end();
    EXPECT_EQ (stream.getStatus(), ReceiverStatus::idle);
}

TEST_F (ReceiverStreamTest, ANewConnectionKeepsNothingOfThePreviousOne)
{
    deliverAudio (0, 1.0f, 44100);
    // Speech longer than the 2048 samples asked for at the end, so that anything kept across
    // begin() would be found there.
    deliver (talkPacket (std::vector<float> (4096, 0.25f), 48000));
    const int generation = stream.getGeneration();

    stream.begin ("");

    // begin() raises the generation by itself, without any change of rate.
    EXPECT_EQ (stream.getGeneration(), generation + 1);
    EXPECT_EQ (stream.getRing().snapshot().fill, 0);
    EXPECT_TRUE (stream.getRing().snapshot().prebuffering);
    EXPECT_EQ (stream.getRing().snapshot().capacity, 88200) << "sized for the last rate until packets say otherwise";

    std::vector<float> talk (2048);
    EXPECT_FALSE (stream.getTalkback().read (talk.data(), (int) talk.size())) << "the old talkback is gone";
}

TEST_F (ReceiverStreamTest, TalkbackWithinItsBounds)
{
    const std::vector<float> speech (480, 0.1f);
    const auto otherKey = keyOf ("hlvry-forgedaa");
    // Talkback has one channel, so a count of 2 in byte 5 must be refused even though the rest of
    // the packet is well formed.
    const auto twoChannels = withByte (talkPacket (speech, 48000), 5, 2);

    struct Case
    {
        const char* name;
        Datagram packet;
        bool withKey;
        bool heard;
    };

    // The longest talkback is 4096 samples and one more is refused. A rate of 0 is accepted here,
    // unlike in audio packets. With a key held, only packets sealed with that key are heard.
    const Case cases[] = {
        { "480 samples", talkPacket (speech, 48000), false, true },
        { "one sample", talkPacket ({ 0.1f }, 48000), false, true },
        { "the longest", talkPacket (std::vector<float> (4096, 0.1f), 48000), false, true },
        { "rate 0: the host's own", talkPacket (speech, 0), false, true },
        { "sealed with the key", talkPacket (speech, 48000, &key), true, true },
        { "4097 samples", talkPacket (std::vector<float> (4097, 0.1f), 48000), false, false },
        { "two channels", twoChannels, false, false },
        { "a rate talkback never has", talkPacket (speech, 7999), false, false },
        { "sealed, no key", talkPacket (speech, 48000, &key), false, false },
        { "sealed with another key", talkPacket (speech, 48000, &otherKey), true, false },
        { "in the clear while a key is held", talkPacket (speech, 48000), true, false },
    };

    for (const auto& c : cases)
    {
        stream.begin (c.withKey ? code : "");
        clock.advance (1000.0); // the previous case's talkback has gone quiet
        deliver (c.packet);
        EXPECT_EQ (stream.getTalkback().isActive(), c.heard) << c.name;
    }

    stream.end();
    clock.advance (1000.0);
    deliver (talkPacket (speech, 48000));
    EXPECT_FALSE (stream.getTalkback().isActive()) << "talkback is off once the connection ends";
}

TEST_F (ReceiverStreamTest, TalkbackPlaysAtTheHostsRateCleaned)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Replaces the 48000 of SetUp, so that talkback spoken at 48000 has to be converted.
    stream.setHostRate (44100.0);
    std::vector<float> speech (4000);

    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 440.0 * (double) i / 48000.0);

    // Conversion computes a sample from several neighbours, so one NaN let through could spoil a
    // whole stretch. That is why each output sample is checked at the end.
    speech[100] = nan;
    deliver (talkPacket (speech, 48000));

    std::vector<float> all, block (441);

    while (stream.getTalkback().read (block.data(), (int) block.size()))
        all.insert (all.end(), block.begin(), block.end());

    // 3675 samples are 8 blocks of 441 and 147 more, so the last block ends in padding, which must
    // not count towards the length.
    while (! all.empty() && all.back() == 0.0f)
        all.pop_back();

    // 4000 samples at 48000 Hz last as long as 4000 x 44100 / 48000 = 3675 at the host's rate; the
    // two samples of tolerance allow for the converter's edges.
    EXPECT_NEAR ((double) all.size(), 3675.0, 2.0) << "talkback lasts as long as it was spoken";

    for (const float v : all)
        ASSERT_TRUE (std::isfinite (v));
}
