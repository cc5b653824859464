#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvid
{
LoopbackListener::LoopbackListener()
    : wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

LoopbackListener::~LoopbackListener()
{
    close();

    if (listenFd >= 0)
        ::close (listenFd);

    if (wakeFd >= 0)
        ::close (wakeFd);
}

bool LoopbackListener::listen (int port)
{
    // Without the eventfd a wait could not be ended early, so listening is refused then, as is a
    // second listen.
    if (closed || listenFd >= 0 || wakeFd < 0 || port <= 0 || port > 65535)
        return false;

    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    // Lets a new sign-in reuse a port whose last connection is still in TIME_WAIT; on Linux this
    // never lets two listeners share a port.
    const int on = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 4) != 0)
    {
        ::close (fd);
        return false;
    }

    listenFd = fd;
    return true;
}

bool LoopbackListener::waitReadable (int fd, int timeoutMs) const
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };

    for (;;)
    {
        const int ready = ::poll (fds, 2, timeoutMs);

        if (ready < 0 && errno == EINTR)
            continue;

        // Nothing reads the eventfd, so once signalled it ends every later poll at once too.
        // POLLHUP and POLLERR count as ready, which leaves it to the following accept4 or recv to
        // meet the error.
        return ready > 0 && ! closed && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

std::unique_ptr<LoopbackConnection> LoopbackListener::accept (int timeoutMs)
{
    if (listenFd < 0 || ! waitReadable (listenFd, timeoutMs))
        return {};

    const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

    if (fd < 0)
        return {};

    return std::unique_ptr<LoopbackConnection> (new LoopbackConnection (*this, fd));
}

void LoopbackListener::close()
{
    // The flag is set before the eventfd is written, so a woken wait already sees it; only the
    // first call writes.
    if (closed.exchange (true))
        return;

    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

LoopbackConnection::~LoopbackConnection()
{
    ::close (socketFd);
}

std::string LoopbackConnection::readOnce (std::size_t maxBytes, int timeoutMs)
{
    if (! listener.waitReadable (socketFd, timeoutMs))
        return {};

    std::string data (maxBytes, '\0');
    const auto got = ::recv (socketFd, data.data(), maxBytes, 0);
    data.resize (got > 0 ? (std::size_t) got : 0);
    return data;
}

bool LoopbackConnection::writeAll (const std::string& data)
{
    std::size_t sent = 0;

    while (sent < data.size())
    {
        // MSG_NOSIGNAL makes a lost peer an ordinary failure instead of a SIGPIPE, which by
        // default ends the process.
        const auto n = ::send (socketFd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        sent += (std::size_t) n;
    }

    return true;
}
}
