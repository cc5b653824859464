#pragma once
// Stream packets as a sender, a relay or a forger would make them, in the clear or sealed.

#include "tests/support/LoopbackPeer.h"
#include "transport/StreamPackets.h"
#include "transport/StreamSealing.h"

#include <cstring>
#include <string>
#include <vector>

namespace korvid::test
{
inline StreamKey keyOf (const std::string& code)
{
    StreamKey key;
    deriveStreamKey (reinterpret_cast<const std::uint8_t*> (code.data()), code.size(), key);
    return key;
}

/** header and the samples behind it; sealed with the key when one is given. */
inline Datagram streamPacket (StreamPacketHeader header, const std::vector<float>& samples, const StreamKey* sealWith)
{
    const auto bytes = samples.size() * sizeof (float);

    if (sealWith == nullptr)
    {
        Datagram d (StreamPacketHeader::size + bytes);
        header.write (d.data());

        if (bytes > 0)
            std::memcpy (d.data() + StreamPacketHeader::size, samples.data(), bytes);

        return d;
    }

    header.flags = StreamPacketHeader::sealedFlag;
    Datagram d (StreamPacketHeader::size + StreamPacketHeader::sealOverhead + bytes);
    header.write (d.data());
    sealPacket (*sealWith, d.data(), reinterpret_cast<const std::uint8_t*> (samples.data()), bytes,
                d.data() + StreamPacketHeader::size);
    return d;
}

inline Datagram talkPacket (const std::vector<float>& samples, std::uint32_t rate, const StreamKey* sealWith = nullptr)
{
    return streamPacket (StreamPacketHeader::talk (rate, 0, (std::uint16_t) samples.size()), samples, sealWith);
}

/** d with one byte changed. */
inline Datagram withByte (Datagram d, std::size_t offset, std::uint8_t value)
{
    d.at (offset) = value;
    return d;
}

/** interleaved: stereo frames, left then right. */
inline Datagram audioPacket (const std::vector<float>& interleaved, std::uint32_t rate, std::uint32_t sequence,
                             const StreamKey* sealWith = nullptr)
{
    const auto frames = (std::uint16_t) (interleaved.size() / 2);
    return streamPacket (StreamPacketHeader::audio (rate, sequence, frames), interleaved, sealWith);
}
}
