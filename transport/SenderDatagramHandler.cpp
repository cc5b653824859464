/*
 * Sorts each incoming datagram by kind: the three subscription messages update the shared
 * subscriber list, while talkback passes a membership check, opening and sample cleaning on its
 * way to the sink. The other kinds end here without effect.
 */
#include "SenderDatagramHandler.h"

#include <algorithm>
#include <cmath>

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
    // Checked before the packet is opened, so a datagram from a stranger costs no decryption.
    if (talkbackSink == nullptr || ! subscribers.contains (from))
        return; // only someone who listens to us may talk back

    const auto packet = openTalkPacket (data, length, relay.keyValid ? &relay.key : nullptr, talk.data());
    const int frames = packet.frames;

    if (frames == 0)
        return;

    for (int i = 0; i < frames; ++i)
    {
        // NaN compares false with both bounds and would slip through std::clamp, hence the test
        // first. 1.7 becomes 1.0, while infinity becomes 0.
        const float v = talk[(std::size_t) i];
        talk[(std::size_t) i] = std::isfinite (v) ? std::clamp (v, -1.0f, 1.0f) : 0.0f;
    }

    talkbackSink->receive (talk.data(), frames, (double) packet.sampleRate);
}
}
