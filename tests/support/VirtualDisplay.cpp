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
class Xvfb
{
public:
    Xvfb()
    {
        int fds[2];

        if (::pipe (fds) != 0)
            return;

        // The search for a free number starts at 1: JUCE takes :0 when DISPLAY is unset, and a
        // headless test in parallel would otherwise reach this server and lose it when it goes.
        const auto fd = std::to_string (fds[1]);
        const char* argv[] = { "Xvfb", ":1",  "-displayfd", fd.c_str(),   "-noreset", "-nolisten",
                               "tcp",  "-screen", "0",      "1600x1000x24", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        if (! spawned)
        {
            pid = -1;
            ::close (fds[0]);
            return;
        }

        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;

        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        ::close (fds[0]);

        if (number.empty())
            return;

        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
        juce::String error;
        ready = tools::internWindowManagerAtoms (error);
    }

    ~Xvfb()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool ready = false;

private:
    pid_t pid = -1;
};
} // namespace

bool useVirtualDisplay()
{
    static Xvfb server;
    return server.ready;
}
} // namespace korvid::test
