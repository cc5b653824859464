#include "SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvid
{
namespace
{
constexpr std::size_t maxMessageBytes = 65536;
constexpr int handOverWaitMs = 3000;
constexpr char accepted = 'k';

bool socketAddress (const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;

    if (path.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peerIsThisUser (int fd)
{
    ucred peer{};
    socklen_t size = sizeof (peer);
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

/** Waits until fd is ready for events, up to timeoutMs; false on time-out or error. */
bool waitFor (int fd, short events, int timeoutMs)
{
    pollfd wait{ fd, events, 0 };

    for (;;)
    {
        const int ready = ::poll (&wait, 1, timeoutMs);

        if (ready < 0 && errno == EINTR)
            continue;

        return ready > 0 && (wait.revents & events) != 0;
    }
}

bool sendAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto sent = ::send (fd, data, size, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            return false;

        data += sent;
        size -= (std::size_t) sent;
    }

    return true;
}

/** The whole message a later start sent (it closes its side when done); false when it broke off,
    sent too much, or took too long. */
bool receiveMessage (int fd, std::string& message)
{
    char buffer[4096];

    for (;;)
    {
        if (! waitFor (fd, POLLIN, handOverWaitMs))
            return false;

        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return false;

        if (got == 0)
            return true;

        message.append (buffer, (std::size_t) got);

        if (message.size() > maxMessageBytes)
            return false;
    }
}

/** Gives message to the instance listening at path; true once it said it took it. */
bool handOver (const std::string& path, const std::string& message)
{
    sockaddr_un address;

    if (! socketAddress (path, address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    char answer = 0;
    const bool ok = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
                    peerIsThisUser (fd) && sendAll (fd, message.data(), message.size()) &&
                    ::shutdown (fd, SHUT_WR) == 0 && waitFor (fd, POLLIN, handOverWaitMs) &&
                    ::recv (fd, &answer, 1, 0) == 1 && answer == accepted;
    ::close (fd);
    return ok;
}
} // namespace

SingleInstance::SingleInstance (std::string folder, std::string name)
    : lockPath (folder + "/" + name + ".lock"), socketPath (folder + "/" + name + ".socket")
{
}

SingleInstance::~SingleInstance()
{
    if (listener.joinable())
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        listener.join();
    }

    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (socketPath.c_str()); // ours, since we hold the lock
    }

    for (int fd : { wakeFd, lockFd })
        if (fd >= 0)
            ::close (fd);
}

SingleInstance::Claim SingleInstance::claim (const std::string& message,
                                             std::function<void (const std::string&)> received)
{
    lockFd = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (lockFd >= 0 && ::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (lockFd);
        lockFd = -1;

        // The instance may still be starting: its socket comes right after its lock.
        for (int tries = 0; tries < 30; ++tries)
        {
            if (handOver (socketPath, message))
                return Claim::handedOver;

            ::usleep (100 * 1000);
        }

        return Claim::failed;
    }

    // The lock dies with its holder, so a socket file found now is a crashed instance's.
    sockaddr_un address;
    ::unlink (socketPath.c_str());
    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (listenFd >= 0 && wakeFd >= 0 && socketAddress (socketPath, address) &&
        ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (listenFd, 4) == 0)
    {
        listener = std::thread ([this, received = std::move (received)] { serve (received); });
    }

    // Without a lock file or a socket this is still the one instance that runs; later starts
    // then cannot reach it, and say so.
    return Claim::first;
}

void SingleInstance::serve (std::function<void (const std::string&)> received)
{
    for (;;)
    {
        pollfd waits[2] = { { wakeFd, POLLIN, 0 }, { listenFd, POLLIN, 0 } };

        if (::poll (waits, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        if (waits[0].revents != 0)
            return;

        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd < 0)
            continue;

        std::string message;

        if (peerIsThisUser (fd) && receiveMessage (fd, message))
        {
            sendAll (fd, &accepted, 1);

            if (received)
                received (message);
        }

        ::close (fd);
    }
}
} // namespace korvid
