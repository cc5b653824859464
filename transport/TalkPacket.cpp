/*
 * Checks a raw datagram before any sample is written, testing its kind, header fields and rate,
 * then opens or copies the payload straight into the caller's buffer. Each refusal returns a
 * default TalkPacket, whose frame count of 0 marks it as unusable.
 */
#include "TalkPacket.h"

#include <cstring>

namespace korvid
{
TalkPacket openTalkPacket (const std::uint8_t* data, std::size_t length, const StreamKey* key, float* samples) noexcept
{
    if (classifyDatagram (data, length) != DatagramKind::talk)
        return {};

    const auto header = StreamPacketHeader::read (data, length);

    if (! header || header->channels != 1 || header->frameCount < 1 || header->frameCount > TalkPacket::maxFrames)
        return {};

    // Any rate but 0 sets the conversion's work, so it must be one that talkback really has.
    const auto rate = header->sampleRate;

    if (rate != 0 && (rate < StreamPacketHeader::lowestSampleRate || rate > StreamPacketHeader::highestSampleRate))
        return {};

    const auto bytes = header->clearPayloadBytes();
    auto* out = reinterpret_cast<std::uint8_t*> (samples);

    if (header->isSealed())
    {
        if (key == nullptr
            || ! openPacket (*key, data, data + StreamPacketHeader::size, length - StreamPacketHeader::size, out, bytes))
            return {};
    }
    else
    {
        // Must come before the copy: a datagram shorter than its header claims would make memcpy
        // read past its end.
        if (length < header->clearPacketBytes())
            return {};

        std::memcpy (out, data + StreamPacketHeader::size, bytes);
    }

    return { (int) header->frameCount, rate, header->isSealed() };
}
}
