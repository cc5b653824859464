#pragma once
// What the sender does with a datagram that reaches it: "SUBS", "KEEP" and "UNSB" change the
// subscriber list; "TALK" from a subscriber, within the rates and sizes talkback has, goes opened
// (when sealed), cleaned of values that are not audio, to the talkback sink. Everything else is
// dropped without a word.

#include "RelayLink.h"
#include "StreamPackets.h"
#include "SubscriberList.h"
#include "TalkPacket.h"
#include "TalkbackSink.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvid
{
class SenderDatagramHandler
{
public:
    /** The largest datagram the sender accepts: the longest "TALK", sealed. */
    static constexpr std::size_t maxDatagramBytes = TalkPacket::maxBytes;

    explicit SenderDatagramHandler (SubscriberList& list) : subscribers (list) {}

    /** Before the sender's thread starts; null drops all talkback. */
    void setTalkbackSink (TalkbackSink* sink) noexcept { talkbackSink = sink; }

    /** relay: the link as the sender's thread copied it this turn (the key opens sealed talkback). */
    void handle (const std::uint8_t* data, std::size_t length, const UdpEndpoint& from, double nowMs,
                 const RelayView& relay);

private:
    void handleTalk (const std::uint8_t* data, std::size_t length, const UdpEndpoint& from, const RelayView& relay);

    SubscriberList& subscribers;
    TalkbackSink* talkbackSink = nullptr;
    std::array<float, TalkPacket::maxFrames> talk {};
};
}
