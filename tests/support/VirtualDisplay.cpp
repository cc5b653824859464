/*
 * Runs a private Xvfb server and ties it to the test process. startXvfb() tries up to 40 display
 * numbers in a row until one server reports itself ready, and useVirtualDisplay() keeps one such
 * server in a static object that sets DISPLAY, interns the atoms, and ends and reaps the server at
 * exit.
 */
#include "VirtualDisplay.h"

#include "tools/common/WindowManagerAtoms.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvid::test
{
namespace
{
/** Xvfb on display n: it writes the number once it accepts connections, and exits at once when
    another server holds n. */
XvfbServer startXvfbOn (int n)
{
    int fds[2];

    if (::pipe (fds) != 0)
        return {};

    const auto display = ":" + std::to_string (n);
    const auto fd = std::to_string (fds[1]);
    const char* argv[] = { "Xvfb",      display.c_str(), "-displayfd", fd.c_str(), "-noreset",   "-nolisten",
                           "tcp",       "-screen",       "0",          "1600x1000x24", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child drops the read end and keeps the write end, whose number it was given after
    // -displayfd.
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const bool spawned = posix_spawnp (&child, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (! spawned)
    {
        ::close (fds[0]);
        return {};
    }

    std::string number;
    char c = 0;

    // Blocks until the newline, or until end of file when the server exits without writing. End of
    // file can come because the parent has closed its own copy of the write end; with that copy
    // open, a taken display number would hang the test here.
    while (::read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;

    ::close (fds[0]);

    if (number.empty())
    {
        ::waitpid (child, nullptr, 0);
        return {};
    }

    return { child, number };
}

class Xvfb
{
public:
    Xvfb()
    {
        if (server.pid < 0)
            return;

        ::setenv ("DISPLAY", (":" + server.number).c_str(), 1);
        juce::String error;
        ready = tools::internWindowManagerAtoms (error);
    }

    ~Xvfb()
    {
        if (server.pid > 0)
        {
            ::kill (server.pid, SIGTERM);
            ::waitpid (server.pid, nullptr, 0);
        }
    }

    bool ready = false;

private:
    XvfbServer server = startXvfb();
};
} // namespace

XvfbServer startXvfb()
{
    // Processes of one test run start at different numbers, so they seldom try the same one.
    const int first = 20 + (int) (::getpid() % 400);

    for (int n = first; n < first + 40; ++n)
        if (auto server = startXvfbOn (n); server.pid > 0)
            return server;

    return {};
}

bool useVirtualDisplay()
{
    // Built on the first call; later calls return the same result, a failure included.
    static Xvfb server;
    return server.ready;
}
} // namespace korvid::test
