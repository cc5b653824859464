#pragma once
// A "TALK" packet as either end of the stream accepts it: one channel, 1 to 4096 frames, a rate of 0
// (the listener's own) or one that talkback really has, and its payload whole in the clear or
// opening with the stream key when sealed.

#include "StreamPackets.h"
#include "StreamSealing.h"

#include <cstddef>
#include <cstdint>

namespace korvid
{
struct TalkPacket
{
    static constexpr int maxFrames = 4096;
    /** The longest "TALK" there is: the most frames, sealed. */
    static constexpr std::size_t maxBytes =
        StreamPacketHeader::size + StreamPacketHeader::sealOverhead + maxFrames * sizeof (float);

    int frames = 0; // 0: not a packet to accept
    std::uint32_t sampleRate = 0;
    bool sealed = false;
};

/** Reads the samples of a "TALK" datagram into samples (room for TalkPacket::maxFrames floats),
    opening them with key when the packet is sealed; null: no key, so a sealed packet is refused.
    The samples are as they arrived, values that are not audio included. */
TalkPacket openTalkPacket (const std::uint8_t* data, std::size_t length, const StreamKey* key, float* samples) noexcept;
}
