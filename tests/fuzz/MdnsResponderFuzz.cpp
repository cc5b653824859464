// Any datagram through the responder's answers: a reply it builds for a question is a whole
// message that parses back entry for entry, and fits the responder's buffer.

#include "transport/DnsSdRecords.h"

#include <cstdint>

namespace
{
using namespace korvid;

const DnsSdService service = DnsSdService::make ("mix v2.1", "mixroom", 47000, 48000.0);

int answer (const MdnsEntry& question, void*)
{
    std::uint8_t reply[2048];
    const DnsSdAnswer a (service, 0xc0000201, question);
    const int length = a.build (reply, sizeof (reply));

    if ((a.getDestination() == DnsSdAnswer::Destination::none) != (length < 0))
        __builtin_trap();

    if (length < 0)
        return 0;

    int expected = 0;

    for (int field = 2; field < 6; ++field)
        expected += readU16 (reply + 2 * field);

    if (parseMdnsPacket (reply, (std::size_t) length, {}, nullptr, nullptr) != expected)
        __builtin_trap();

    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    parseMdnsPacket (data, size, { 0xc0000202, 5353 }, answer, nullptr);
    return 0;
}
