/*
 * Wraps one non-blocking IPv4 datagram socket and converts byte order at its edge, so callers deal
 * in host order. A successful bind sets the descriptor and port together, and close resets both;
 * sending, receiving and waiting check the descriptor first and give their failure value when
 * there is none. Single sends go through sendto, larger sets through sendmmsg, and these calls and
 * the receive are told not to block.
 */
#include "UdpSocket.h"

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
sockaddr_in toSockaddr (const UdpEndpoint& endpoint) noexcept
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (endpoint.address);
    a.sin_port = htons (endpoint.port);
    return a;
}
}

std::optional<std::uint32_t> parseDottedIpv4 (const std::string& text) noexcept
{
    in_addr a {};

    if (inet_pton (AF_INET, text.c_str(), &a) != 1)
        return std::nullopt;

    return ntohl (a.s_addr);
}

UdpSocket::~UdpSocket()
{
    close();
}

bool UdpSocket::bind (int port) noexcept
{
    close();

    if (port < 0 || port > 65535)
        return false;

    const int s = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    if (s < 0)
        return false;

    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_ANY);
    a.sin_port = htons ((std::uint16_t) port);
    socklen_t length = sizeof (a);

    // getsockname overwrites a with what the system assigned, so binding to port 0 still yields
    // the real port for boundPort.
    if (::bind (s, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) != 0
        || ::getsockname (s, reinterpret_cast<sockaddr*> (&a), &length) != 0)
    {
        ::close (s);
        return false;
    }

    // Stored only after both calls succeeded, so a failed bind leaves the object unbound.
    handle = s;
    boundPort = ntohs (a.sin_port);
    return true;
}

void UdpSocket::close() noexcept
{
    if (handle >= 0)
        ::close (handle);

    handle = -1;
    boundPort = 0;
}

int UdpSocket::receive (std::uint8_t* buffer, std::size_t capacity, UdpEndpoint& from) noexcept
{
    if (handle < 0)
        return -1;

    sockaddr_in a {};
    socklen_t length = sizeof (a);
    ssize_t n;

    do
        n = ::recvfrom (handle, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&a), &length);
    while (n < 0 && errno == EINTR);

    // An empty datagram is valid and gives 0, so only a negative result counts as nothing
    // received.
    if (n < 0 || a.sin_family != AF_INET)
        return -1;

    from = { ntohl (a.sin_addr.s_addr), ntohs (a.sin_port) };
    return (int) n;
}

bool UdpSocket::send (const UdpEndpoint& to, const void* data, std::size_t size) noexcept
{
    if (handle < 0)
        return false;

    const auto a = toSockaddr (to);
    return ::sendto (handle, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&a),
                     sizeof (a))
           == (ssize_t) size;
}

int UdpSocket::send (const OutgoingDatagram* datagrams, int count) noexcept
{
    constexpr int batch = 64;

    if (handle < 0 || datagrams == nullptr)
        return 0;

    if (count == 1)
        return send (datagrams->to, datagrams->data, datagrams->size) ? 1 : 0;

    int sent = 0;

    // 150 datagrams go as 64, 64 and 22; the arrays below stay on the stack at a fixed size.
    for (int first = 0; first < count; first += batch)
    {
        const int n = count - first < batch ? count - first : batch;
        sockaddr_in addresses[batch];
        iovec parts[batch];
        mmsghdr messages[batch];

        for (int i = 0; i < n; ++i)
        {
            const auto& d = datagrams[first + i];
            addresses[i] = toSockaddr (d.to);
            parts[i] = { const_cast<void*> (d.data), d.size };
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &addresses[i];
            messages[i].msg_hdr.msg_namelen = sizeof (sockaddr_in);
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }

        for (int i = 0; i < n;)
        {
            // sendmmsg stops at the first refused message and returns how many went before it.
            // With 10 to send and the fourth refused, it returns 3; the next call starts at the
            // fourth, fails, and i steps past it to the fifth.
            const int r = ::sendmmsg (handle, messages + i, (unsigned int) (n - i), MSG_DONTWAIT | MSG_NOSIGNAL);

            if (r > 0)
            {
                sent += r;
                i += r;
            }
            else if (r == 0 || errno != EINTR)
            {
                ++i; // the system refused this one; the others still go
            }
        }
    }

    return sent;
}

bool UdpSocket::waitForData (int timeoutMs) noexcept
{
    if (handle < 0)
        return false;

    pollfd p { handle, POLLIN, 0 };
    return ::poll (&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}
}
