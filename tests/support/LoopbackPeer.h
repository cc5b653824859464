#pragma once
// A UDP endpoint on this machine that plays a listener, a relay or a forger in the tests.

#include "platform/UdpSocket.h"
#include "transport/StreamPackets.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvid::test
{
using Datagram = std::vector<std::uint8_t>;

class LoopbackPeer
{
public:
    LoopbackPeer() { socket.bind (0); }

    std::uint16_t port() const { return (std::uint16_t) socket.getBoundPort(); }

    bool send (int toPort, const void* data, std::size_t size)
    {
        return socket.send (UdpEndpoint::loopback ((std::uint16_t) toPort), data, size);
    }
    bool send (int toPort, const ControlDatagram& d) { return send (toPort, d.data(), d.size); }
    bool send (int toPort, const Datagram& d) { return send (toPort, d.data(), d.size()); }

    /** The next datagram that arrives within timeoutMs, and where it came from. */
    std::optional<Datagram> receive (int timeoutMs = 1000, UdpEndpoint* sender = nullptr)
    {
        if (! socket.waitForData (timeoutMs))
            return std::nullopt;

        Datagram d (65536);
        UdpEndpoint from;
        const int n = socket.receive (d.data(), d.size(), from);

        if (sender != nullptr)
            *sender = from;

        if (n < 0)
            return std::nullopt;

        d.resize ((std::size_t) n);
        return d;
    }

    /** The next datagram with the given magic within timeoutMs, skipping the others. */
    std::optional<Datagram> receiveKind (DatagramKind kind, int timeoutMs = 1000, UdpEndpoint* sender = nullptr)
    {
        while (auto d = receive (timeoutMs, sender))
            if (classifyDatagram (d->data(), d->size()) == kind)
                return d;

        return std::nullopt;
    }

    /** Reads what has arrived until nothing comes for quietMs. */
    std::vector<Datagram> drain (int quietMs = 20)
    {
        std::vector<Datagram> all;

        while (auto d = receive (quietMs))
            all.push_back (std::move (*d));

        return all;
    }

private:
    UdpSocket socket;
};
}
