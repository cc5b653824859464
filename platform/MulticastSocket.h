#pragma once
// UDP sockets on one interface address for multicast DNS (group 224.0.0.251, port 5353): the
// responder's, which hears the group on its interface alone, and the browser's, which asks from an
// ephemeral port and hears the answers sent back to it.

#include "UdpSocket.h"

#include <cstddef>
#include <cstdint>

namespace korvid
{
class MulticastSocket
{
public:
    static constexpr std::uint32_t groupAddress = 0xe00000fb; // 224.0.0.251
    static constexpr std::uint16_t groupPort = 5353;

    MulticastSocket() = default;
    ~MulticastSocket();

    /** Bound to the group on port 5353 (shared with other responders), a member on the interface
        with this address and hearing nothing from the others, sending from it with TTL 1, hearing
        its own. False when the group cannot be joined or the port bound. */
    bool openForResponder (std::uint32_t interfaceAddress) noexcept;

    /** Bound to the interface address on an ephemeral port, a member of the group there, sending
        from it with TTL 1, hearing its own. */
    bool openForBrowser (std::uint32_t interfaceAddress) noexcept;

    void close() noexcept;
    bool isOpen() const noexcept { return handle >= 0; }

    std::uint32_t getInterfaceAddress() const noexcept { return interfaceAddress; }
    /** The local port: 5353 for the responder's, the ephemeral one for the browser's. */
    int getLocalPort() const noexcept { return localPort; }

    /** One waiting datagram into buffer; its length, or -1 when none is waiting. A datagram longer
        than capacity is dropped whole (and -1 returned). */
    int receive (std::uint8_t* buffer, std::size_t capacity, UdpEndpoint& from) noexcept;

    bool send (const UdpEndpoint& to, const void* data, std::size_t size) noexcept;
    bool sendToGroup (const void* data, std::size_t size) noexcept;

    /** Waits up to timeoutMs until one of count sockets has a datagram; readable[i] says which
        (poll, so descriptors past FD_SETSIZE work). False when none became readable. */
    static bool waitForAny (MulticastSocket* const* sockets, int count, int timeoutMs, bool* readable) noexcept;

private:
    bool open (std::uint32_t interfaceAddress, std::uint32_t bindAddress, std::uint16_t bindPort,
               bool ownGroupOnly) noexcept;

    int handle = -1;
    std::uint32_t interfaceAddress = 0;
    int localPort = 0;

    MulticastSocket (const MulticastSocket&) = delete;
    MulticastSocket& operator= (const MulticastSocket&) = delete;
};
} // namespace korvid
