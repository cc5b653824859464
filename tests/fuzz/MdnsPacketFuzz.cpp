// Any datagram through the mDNS parse: every entry handed over lies inside the message, and every
// name in it reads within the limits or not at all.

#include "transport/MdnsWire.h"

#include <cstdint>

namespace
{
using namespace korvid;

int check (const MdnsEntry& e, void*)
{
    if (e.nameOffset + e.nameLength > e.size || e.dataOffset + e.dataLength > e.size || e.kind < 0 || e.kind > 3)
        __builtin_trap();

    char text[256];
    std::size_t offset = e.nameOffset;
    const auto length = readDnsName (e.message, e.size, offset, text, sizeof (text));

    if (length > sizeof (text) || offset > e.size || (offset != e.nameOffset && offset != e.nameOffset + e.nameLength))
        __builtin_trap();

    // Names inside record data (PTR, SRV targets) read the same way.
    std::size_t data = e.dataOffset;
    readDnsName (e.message, e.size, data, text, sizeof (text));

    if (data > e.size)
        __builtin_trap();

    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    parseMdnsPacket (data, size, {}, check, nullptr);
    return 0;
}
