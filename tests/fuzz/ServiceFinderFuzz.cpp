// Datagrams through the browser's finder, as if from a responder on the link: the list stays
// within its bound, and every sender in it has a name, a dotted address and a port.
//   first byte: bit 0 reconcile afterwards, bits 1-7 seconds to move the clock on; the rest: the
//   datagram.

#include "receiver/ServiceFinder.h"

#include "platform/UdpSocket.h"

#include <cstdint>

namespace
{
using namespace korvid;

struct FuzzClock final : Clock
{
    double now = 0.0;
    double nowMs() const noexcept override { return now; }
};

FuzzClock fuzzClock;
ServiceFinder finder (fuzzClock);
const InterfaceAddress onLink{ 0xc0000263, 0xffffff00, "fuzz0" };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    finder.handleDatagram (data + 1, size - 1, { 0xc0000201, 5353 }, onLink);
    fuzzClock.now += 1000.0 * (data[0] >> 1);

    if ((data[0] & 1) != 0)
        finder.reconcile();

    const auto listed = finder.services();

    if (listed.size() > ServiceFinder::maxServices)
        __builtin_trap();

    for (const auto& s : listed)
        if (s.name.empty() || s.port == 0 || ! parseDottedIpv4 (s.host))
            __builtin_trap();

    return 0;
}
