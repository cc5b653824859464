// Any datagram through the sender's handler, from a subscriber or a stranger, with a live key or
// none, into a real talkback receiver. Nothing may crash, the subscriber list stays bounded, and
// whatever reaches the talkback FIFO is audio within -1..1.
//   first byte: bit 0 from the subscriber, bit 1 live key, bit 7 expire afterwards; the rest: the
//   datagram.

#include "transport/SenderDatagramHandler.h"
#include "transport/TalkbackReceiver.h"

#include <cmath>
#include <cstdint>

namespace
{
using namespace korvid;

struct Sender
{
    SubscriberList subscribers;
    SenderDatagramHandler handler { subscribers };
    TalkbackReceiver talkback;
    RelayView live, notLive;
    const UdpEndpoint listener = UdpEndpoint::loopback (40000);
    double nowMs = 0.0;

    Sender()
    {
        talkback.prepare (48000.0);
        handler.setTalkbackSink (&talkback);
        const char code[] = "hlvry-fuzzfuzz";
        live.keyValid = deriveStreamKey (reinterpret_cast<const std::uint8_t*> (code), sizeof (code) - 1, live.key);
    }
};
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Sender sender;

    if (size < 1)
        return 0;

    const std::uint8_t control = data[0];
    const UdpEndpoint from = (control & 1) != 0 ? sender.listener : UdpEndpoint { 0x0a000000u + control, 40000 };
    sender.nowMs += 100.0;
    sender.subscribers.keepAlive (sender.listener, sender.nowMs);

    sender.handler.handle (data + 1, size - 1, from, sender.nowMs, (control & 2) != 0 ? sender.live : sender.notLive);

    if ((control & 0x80) != 0)
        sender.subscribers.expire (sender.nowMs);

    if (sender.subscribers.subscribers().size() > SubscriberList::maxSubscribers)
        __builtin_trap();

    float out[512];

    while (sender.talkback.read (out, 512))
        for (const float v : out)
            if (! (std::abs (v) <= 1.0f))
                __builtin_trap();

    return 0;
}
