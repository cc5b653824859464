/*
 * Pins the wire format of stream packets and control datagrams byte for byte. The header tests
 * write a StreamPacketHeader into a 20-byte buffer, then compare its hex or read it back, so a
 * changed field order, width or byte order fails here. The datagram tests build the control
 * messages and check their bytes, how long a code they carry, and how classifyDatagram sorts a
 * datagram by its first four bytes.
 */
#include "transport/StreamPackets.h"

#include "tests/support/Hex.h"

#include <gtest/gtest.h>

using namespace korvid;
using korvid::test::toHex;

TEST (StreamPacketHeader, WritesTheTwentyLittleEndianBytes)
{
    auto header = StreamPacketHeader::audio (48000, 0x01020304, 128);
    header.flags = StreamPacketHeader::sealedFlag;

    std::array<std::uint8_t, 20> bytes {};
    // A non-zero fill exposes any byte that write leaves alone: the reserved bytes have to come
    // out as 00, not ee.
    bytes.fill (0xee);
    header.write (bytes.data());

    // "AUD0", version 1, 2 channels, reserved, sealed flag, 48000, sequence, 128 frames, reserved
    EXPECT_EQ (toHex (bytes), "41554430" "01" "02" "00" "01" "80bb0000" "04030201" "8000" "0000");
}

TEST (StreamPacketHeader, ReadsBackWhatWasWritten)
{
    // The sequence is above 2147483647, so reading it as a signed 32-bit number would not give it
    // back.
    const auto talk = StreamPacketHeader::talk (44100, 4000000000u, 4096);
    std::array<std::uint8_t, 20> bytes {};
    talk.write (bytes.data());

    const auto read = StreamPacketHeader::read (bytes.data(), bytes.size());
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (std::string (read->magic.data(), 4), "TALK");
    EXPECT_EQ (read->version, 1);
    EXPECT_EQ (read->channels, 1);
    EXPECT_FALSE (read->isSealed());
    EXPECT_EQ (read->sampleRate, 44100u);
    EXPECT_EQ (read->sequence, 4000000000u);
    EXPECT_EQ (read->frameCount, 4096);
    EXPECT_EQ (classifyDatagram (bytes.data(), bytes.size()), DatagramKind::talk);

    // One byte short of a whole header yields no value, although the 19 bytes present are good.
    EXPECT_FALSE (StreamPacketHeader::read (bytes.data(), 19).has_value());
}

TEST (StreamPacketHeader, SendersPacketSizes)
{
    const auto header = StreamPacketHeader::audio (48000, 0, 128);
    // 128 frames of 2 channels at 4 bytes a sample make 1024, and the 20-byte header brings that
    // to 1044. Sealing adds 40 more, hence 1084.
    EXPECT_EQ (header.clearPacketBytes(), 1044u);
    EXPECT_EQ (header.sealedPacketBytes(), 1084u);
}

TEST (ControlDatagrams, AreByteForByte)
{
    EXPECT_EQ (toHex (ControlDatagram::subscribe().data(), ControlDatagram::subscribe().size), "5355425301");
    EXPECT_EQ (toHex (ControlDatagram::keepAlive().data(), ControlDatagram::keepAlive().size), "4b454550");
    EXPECT_EQ (toHex (ControlDatagram::unsubscribe().data(), ControlDatagram::unsubscribe().size), "554e5342");

    const auto join = ControlDatagram::join ("hlvry-abc");
    EXPECT_EQ (toHex (join.data(), join.size), "4a4f494e01" + toHex (std::string ("hlvry-abc")));

    const auto host = ControlDatagram::host ("hlvry-abc");
    EXPECT_EQ (toHex (host.data(), host.size), "484f535401" + toHex (std::string ("hlvry-abc")));
}

TEST (ControlDatagrams, CarryAtMostThirtyTwoBytesOfCode)
{
    const std::string code40 (40, 'k');

    for (const auto& datagram : { ControlDatagram::join (code40), ControlDatagram::host (code40) })
    {
        // The magic and the 01 byte take 5, and the code is cut from 40 to 32 bytes: 37 in all.
        EXPECT_EQ (datagram.size, 37u);
        EXPECT_EQ (liveCodeOfDatagram (datagram.data(), datagram.size), std::string (32, 'k'));
    }
}

TEST (ControlDatagrams, NoHostForAnEmptyCode)
{
    // With no code, host yields no datagram at all, while join still yields its five leading
    // bytes.
    EXPECT_TRUE (ControlDatagram::host ("").empty());
    EXPECT_EQ (ControlDatagram::join ("").size, 5u);
}

TEST (ControlDatagrams, AreToldApartByTheirMagic)
{
    const struct { const char* bytes; DatagramKind kind; } cases[] = {
        { "AUD0", DatagramKind::audio },   { "TALK", DatagramKind::talk },
        { "SUBS", DatagramKind::subscribe }, { "KEEP", DatagramKind::keepAlive },
        { "UNSB", DatagramKind::unsubscribe }, { "JOIN", DatagramKind::join },
        { "HOST", DatagramKind::host },    { "AUD1", DatagramKind::unknown },
        { "keep", DatagramKind::unknown },
    };

    for (const auto& c : cases)
        EXPECT_EQ (classifyDatagram (reinterpret_cast<const std::uint8_t*> (c.bytes), 4), c.kind) << c.bytes;

    // The length given decides, so three bytes are never enough to match a magic.
    EXPECT_EQ (classifyDatagram (reinterpret_cast<const std::uint8_t*> ("KEE"), 3), DatagramKind::unknown);
}
