// Any datagram through the packet readers: header, kind, carried code, and the open of a sealed
// payload with the lengths the header claims.

#include "transport/StreamSealing.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace korvid;

    const auto kind = classifyDatagram (data, size);

    if (kind == DatagramKind::join || kind == DatagramKind::host)
        (void) liveCodeOfDatagram (data, size).size();

    const auto header = StreamPacketHeader::read (data, size);

    if (! header || ! header->isSealed())
        return 0;

    static const StreamKey key = [] {
        StreamKey k;
        const char code[] = "hlvry-fuzzfuzz";
        deriveStreamKey (reinterpret_cast<const std::uint8_t*> (code), sizeof (code) - 1, k);
        return k;
    }();

    // The header may claim up to 66 MB; what opens can be no longer than the datagram, so the output
    // is never longer either (a refusal that wrote anyway would run past it, and ASan would say so).
    const auto claimed = header->clearPayloadBytes();
    std::vector<std::uint8_t> clear (std::min (claimed, size), 0x5a);
    const auto before = clear;

    if (! openPacket (key, data, data + StreamPacketHeader::size, size - StreamPacketHeader::size, clear.data(),
                      claimed)
        && clear != before)
        __builtin_trap(); // a refused packet must leave the output alone

    return 0;
}
