#pragma once
// UDP over IPv4: a non-blocking socket bound to a port, receiving with the sender's endpoint and
// sending to endpoints kept as plain numbers, so that sending never looks a name up or allocates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvid
{
/** An IPv4 address and a UDP port, both in host byte order. */
struct UdpEndpoint
{
    static constexpr std::uint32_t loopbackAddress = 0x7f000001;

    std::uint32_t address = 0;
    std::uint16_t port = 0;

    static UdpEndpoint loopback (std::uint16_t port) noexcept { return { loopbackAddress, port }; }

    bool operator== (const UdpEndpoint& other) const noexcept
    {
        return address == other.address && port == other.port;
    }
};

/** The address of dotted IPv4 text ("192.168.1.20"); nothing for any other text (no lookup). */
std::optional<std::uint32_t> parseDottedIpv4 (const std::string& text) noexcept;

/** One datagram to send: where to, and the bytes (which must stay valid for the call). */
struct OutgoingDatagram
{
    UdpEndpoint to;
    const void* data = nullptr;
    std::size_t size = 0;
};

class UdpSocket
{
public:
    UdpSocket() = default;
    ~UdpSocket();

    /** Binds to port on every interface (0: any free port); closes what was open first. False when
        the port cannot be had. */
    bool bind (int port) noexcept;
    void close() noexcept;

    bool isBound() const noexcept { return handle >= 0; }
    /** The port actually bound, 0 when not bound. */
    int getBoundPort() const noexcept { return boundPort; }

    /** One waiting datagram into buffer (one longer than capacity is cut to it); its length, or -1
        when none is waiting. */
    int receive (std::uint8_t* buffer, std::size_t capacity, UdpEndpoint& from) noexcept;

    /** Sends one datagram; false when the system refused it. */
    bool send (const UdpEndpoint& to, const void* data, std::size_t size) noexcept;

    /** Sends count datagrams with as few system calls as it can (one for up to 64); one the system
        refuses does not hold back the others. Returns how many went out. */
    int send (const OutgoingDatagram* datagrams, int count) noexcept;

    /** Waits up to timeoutMs for a datagram to arrive; true when one is waiting. */
    bool waitForData (int timeoutMs) noexcept;

private:
    int handle = -1;
    int boundPort = 0;

    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;
};
}
