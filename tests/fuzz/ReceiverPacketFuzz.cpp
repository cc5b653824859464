// Any datagram or relay message through the receiver's stream, with a live key or none, with the
// audio side reading between packets. Nothing may crash, the ring is never sized past two seconds
// of the highest rate a stream has, and whatever reaches the ring or the talkback FIFO is finite.
//   first byte: bit 0 the connection with a live key, bit 1 a new connection first, bit 2 a block
//   read afterwards; the rest: the datagram.

#include "receiver/ReceiverStream.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using namespace korvid;

struct Receiver
{
    ReceiverStream clear, keyed;

    Receiver()
    {
        for (auto* stream : { &clear, &keyed })
        {
            stream->setHostRate (44100.0);
            stream->getRing().setTarget (256);
        }

        clear.begin ("");
        keyed.begin ("hlvry-fuzzfuzz");
    }
};

bool allFinite (const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            return false;

    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Receiver receiver;
    static std::vector<float> block (2 * 512), talk (512);

    if (size < 1)
        return 0;

    const std::uint8_t control = data[0];
    auto& stream = (control & 1) != 0 ? receiver.keyed : receiver.clear;

    if ((control & 2) != 0)
        stream.begin ((control & 1) != 0 ? "hlvry-fuzzfuzz" : "");

    stream.handlePacket (data + 1, size - 1);

    auto& ring = stream.getRing();
    const int most = (int) (2.0 * StreamPacketHeader::highestSampleRate);
    const auto held = ring.snapshot();

    if (held.capacity > most || held.fill > held.capacity)
        __builtin_trap();

    if ((control & 4) != 0)
    {
        ring.read (block.data(), 512);
        stream.getTalkback().read (talk.data(), 512);

        if (! allFinite (block.data(), 2 * 512) || ! allFinite (talk.data(), 512))
            __builtin_trap();
    }

    return 0;
}
