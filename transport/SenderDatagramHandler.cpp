#include "SenderDatagramHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvid
{
void SenderDatagramHandler::handle (const std::uint8_t* data, std::size_t length, const UdpEndpoint& from,
                                    double nowMs, const RelayView& relay)
{
    switch (classifyDatagram (data, length))
    {
        case DatagramKind::talk:        handleTalk (data, length, from, relay); break;
        case DatagramKind::subscribe:   subscribers.subscribe (from, nowMs); break;
        case DatagramKind::keepAlive:   subscribers.keepAlive (from, nowMs); break;
        case DatagramKind::unsubscribe: subscribers.unsubscribe (from); break;
        case DatagramKind::audio:
        case DatagramKind::join:
        case DatagramKind::host:
        case DatagramKind::unknown:     break;
    }
}

void SenderDatagramHandler::handleTalk (const std::uint8_t* data, std::size_t length, const UdpEndpoint& from,
                                        const RelayView& relay)
{
    if (talkbackSink == nullptr || ! subscribers.contains (from))
        return; // only someone who listens to us may talk back

    const auto header = StreamPacketHeader::read (data, length);

    if (! header || header->channels != 1 || header->frameCount < 1 || header->frameCount > maxTalkFrames)
        return;

    // 0 means "at the listener's rate"; any other rate sets the resampler's work, so it must be one
    // that talkback really has.
    if (header->sampleRate != 0 && (header->sampleRate < lowestTalkRate || header->sampleRate > highestTalkRate))
        return;

    const int frames = header->frameCount;
    const auto bytes = header->clearPayloadBytes();
    auto* samples = reinterpret_cast<std::uint8_t*> (talk.data());

    if (header->isSealed())
    {
        if (! relay.keyValid
            || ! openPacket (relay.key, data, data + StreamPacketHeader::size, length - StreamPacketHeader::size,
                             samples, bytes))
            return;
    }
    else
    {
        if (length < header->clearPacketBytes())
            return;

        std::memcpy (samples, data + StreamPacketHeader::size, bytes);
    }

    for (int i = 0; i < frames; ++i)
    {
        const float v = talk[(std::size_t) i];
        talk[(std::size_t) i] = std::isfinite (v) ? std::clamp (v, -1.0f, 1.0f) : 0.0f;
    }

    talkbackSink->receive (talk.data(), frames, (double) header->sampleRate);
}
}
