/*
 * Opens, reads, writes and polls a non-blocking UDP socket tied to one IPv4 interface address. The
 * responder and browser variants share open and differ in the address and port they bind and in
 * IP_MULTICAST_ALL. The members are set only after every step has worked, so a failed open leaves
 * the object closed, and receive and send then fail without a system call. Addresses and ports are
 * kept in host byte order and swapped only for the socket calls.
 */
#include "MulticastSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace korvid
{
namespace
{
// The length passed is that of the type deduced from value, so callers must pass a type the option
// accepts: int, unsigned char and two structs below.
template <typename Value>
bool setOption (int s, int level, int name, const Value& value) noexcept
{
    return ::setsockopt (s, level, name, &value, sizeof (value)) == 0;
}

sockaddr_in toSockaddr (std::uint32_t address, std::uint16_t port) noexcept
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (address);
    a.sin_port = htons (port);
    return a;
}
} // namespace

MulticastSocket::~MulticastSocket()
{
    close();
}

bool MulticastSocket::openForResponder (std::uint32_t address) noexcept
{
    // Bound to its interface address, a socket hears no group traffic on Linux; bound to the group,
    // it would hear every interface's unless IP_MULTICAST_ALL is off.
    return open (address, groupAddress, groupPort, true);
}

bool MulticastSocket::openForBrowser (std::uint32_t address) noexcept
{
    // Port 0 lets the system pick a free port, which open then reads back.
    return open (address, address, 0, false);
}

bool MulticastSocket::open (std::uint32_t address, std::uint32_t bindAddress, std::uint16_t bindPort,
                            bool ownGroupOnly) noexcept
{
    close();

    const int s = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    if (s < 0)
        return false;

    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl (groupAddress);
    membership.imr_interface.s_addr = htonl (address);
    in_addr outgoing{};
    outgoing.s_addr = htonl (address);
    const unsigned char ttl = 1, loop = 1;

    auto a = toSockaddr (bindAddress, bindPort);
    socklen_t length = sizeof (a);

    // The chain stops at the first step that fails. SO_REUSEADDR must come before bind, or port
    // 5353 could not be shared with another responder; getsockname must come after it, as it
    // overwrites a with the port really bound.
    const bool ready = setOption (s, SOL_SOCKET, SO_REUSEADDR, 1) &&
                       (! ownGroupOnly || setOption (s, IPPROTO_IP, IP_MULTICAST_ALL, 0)) &&
                       setOption (s, IPPROTO_IP, IP_MULTICAST_TTL, ttl) &&
                       setOption (s, IPPROTO_IP, IP_MULTICAST_LOOP, loop) &&
                       setOption (s, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership) &&
                       setOption (s, IPPROTO_IP, IP_MULTICAST_IF, outgoing) &&
                       ::bind (s, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) == 0 &&
                       ::getsockname (s, reinterpret_cast<sockaddr*> (&a), &length) == 0;

    if (! ready)
    {
        ::close (s);
        return false;
    }

    handle = s;
    interfaceAddress = address;
    localPort = ntohs (a.sin_port);
    return true;
}

void MulticastSocket::close() noexcept
{
    if (handle >= 0)
        ::close (handle);

    handle = -1;
    interfaceAddress = 0;
    localPort = 0;
}

int MulticastSocket::receive (std::uint8_t* buffer, std::size_t capacity, UdpEndpoint& from) noexcept
{
    if (handle < 0)
        return -1;

    sockaddr_in a{};
    socklen_t length = sizeof (a);
    ssize_t n;

    // MSG_TRUNC gives the datagram's whole length, so one that did not fit is seen and dropped.
    do
        n = ::recvfrom (handle, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*> (&a), &length);
    while (n < 0 && errno == EINTR);

    // With a capacity of 1500, a datagram of 2000 bytes gives n = 2000 and is refused, while an
    // empty one gives 0 and is a valid result. On -1, from is left as it was.
    if (n < 0 || (std::size_t) n > capacity || a.sin_family != AF_INET)
        return -1;

    from = { ntohl (a.sin_addr.s_addr), ntohs (a.sin_port) };
    return (int) n;
}

bool MulticastSocket::send (const UdpEndpoint& to, const void* data, std::size_t size) noexcept
{
    if (handle < 0)
        return false;

    const auto a = toSockaddr (to.address, to.port);
    // MSG_DONTWAIT makes a full send buffer a failure at once rather than a wait.
    return ::sendto (handle, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&a),
                     sizeof (a)) == (ssize_t) size;
}

bool MulticastSocket::sendToGroup (const void* data, std::size_t size) noexcept
{
    return send ({ groupAddress, groupPort }, data, size);
}

bool MulticastSocket::waitForAny (MulticastSocket* const* sockets, int count, int timeoutMs, bool* readable) noexcept
{
    constexpr int most = 64;
    pollfd polled[most];
    // At most the first 64 sockets are polled; readable stays false for those after them.
    const int n = count < most ? count : most;

    // A closed socket's handle is -1, which poll ignores and answers with revents 0, so it may
    // stay in the list.
    for (int i = 0; i < n; ++i)
        polled[i] = { sockets[i]->handle, POLLIN, 0 };

    for (int i = 0; i < count; ++i)
        readable[i] = false;

    int r;

    do
        r = ::poll (polled, (nfds_t) n, timeoutMs);
    while (r < 0 && errno == EINTR);

    if (r <= 0)
        return false;

    for (int i = 0; i < n; ++i)
        readable[i] = (polled[i].revents & POLLIN) != 0;

    return true;
}
} // namespace korvid
