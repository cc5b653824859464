#include "DirectoryWatcher.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace korvid
{
namespace
{
// What a bounce being written, a copy, a move and a removal each raise.
constexpr std::uint32_t watchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;

enum class Batch
{
    nothing,
    changed,
    gone
};

/** Reads every event queued on fd: whether anything changed, or the watch itself went away. */
Batch readEvents (int fd)
{
    alignas (inotify_event) char buffer[8192];
    auto batch = Batch::nothing;

    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return batch; // EAGAIN: the queue is empty

        for (ssize_t at = 0; at < got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
            at += (ssize_t) (sizeof (inotify_event) + event->len);

            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0)
                return Batch::gone;

            batch = Batch::changed; // an IN_Q_OVERFLOW among them: the rescan covers what was lost
        }
    }
}
} // namespace

DirectoryWatcher::~DirectoryWatcher()
{
    stop();
}

bool DirectoryWatcher::start (const std::string& folder, std::function<void()> changed)
{
    stop();

    inotifyFd = ::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (inotifyFd < 0 || wakeFd < 0 || ::inotify_add_watch (inotifyFd, folder.c_str(), watchedEvents) < 0)
    {
        stop();
        return false;
    }

    watching = true;
    thread = std::thread ([this, changed = std::move (changed)] { run (changed); });
    return true;
}

void DirectoryWatcher::stop()
{
    if (thread.joinable())
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));

        if (thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach(); // a programming error; never leave a joinable thread behind
    }

    for (int* fd : { &inotifyFd, &wakeFd })
    {
        if (*fd >= 0)
            ::close (*fd);

        *fd = -1;
    }

    watching = false;
}

void DirectoryWatcher::run (std::function<void()> changed)
{
    for (;;)
    {
        pollfd waits[2] = { { wakeFd, POLLIN, 0 }, { inotifyFd, POLLIN, 0 } };

        if (::poll (waits, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            break;
        }

        if (waits[0].revents != 0)
            return; // stop() is waiting for us

        if ((waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            break;

        const auto batch = readEvents (inotifyFd);

        if (batch == Batch::gone)
            break;

        if (batch == Batch::changed && changed)
            changed();
    }

    watching = false;
}
} // namespace korvid
