/*
 * Runs the built uploader as a child process and observes it from outside, through signals, /proc,
 * its output file and xwininfo. The constructor spawns it with a copy of the environment as it
 * stands at that moment, so DISPLAY and other variables must be set before. The pid is the shared
 * state: above 0 it names a child not yet collected, and waitForExit sets it back to -1. stop and
 * the destructor both go through waitForExit, so the child is collected in one place.
 */
#include "UploaderProcess.h"

#include "tests/support/VirtualDisplay.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace korvid::test
{
namespace
{
/** This process's environment for the program. Under AddressSanitizer its leak check is off there:
    libX11, which JUCE opens and closes again at run time, leaves allocations behind that the check
    can no longer name, and the program's own parts are checked in the tests that link them. */
std::vector<std::string> programEnvironment()
{
    std::vector<std::string> variables;

    for (char** v = environ; *v != nullptr; ++v)
        variables.emplace_back (*v);

   #if defined(__SANITIZE_ADDRESS__)
    const auto isOptions = [] (const std::string& v) { return v.rfind ("ASAN_OPTIONS=", 0) == 0; };
    const auto found = std::find_if (variables.begin(), variables.end(), isOptions);

    if (found == variables.end())
        variables.emplace_back ("ASAN_OPTIONS=detect_leaks=0");
    else
        *found += ":detect_leaks=0";
   #endif

    return variables;
}
} // namespace

juce::File uploaderExecutable()
{
    return juce::File (ORVO_UPLOADER_EXE);
}

UploaderProcess::UploaderProcess()
{
    const auto program = uploaderExecutable().getFullPathName().toStdString();
    char* argv[] = { const_cast<char*> (program.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child carries these actions out in the order they are added: descriptor 1 must be the
    // log before 2 becomes a copy of it. As both then share one open file and its offset, the two
    // streams don't overwrite each other.
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    const auto variables = programEnvironment();
    std::vector<char*> envp;

    // envp borrows its pointers from variables, which must stay alive and unchanged until
    // posix_spawn returns.
    for (const auto& v : variables)
        envp.push_back (const_cast<char*> (v.c_str()));

    envp.push_back (nullptr);
    pid_t child = -1;

    if (posix_spawn (&child, argv[0], &actions, nullptr, argv, envp.data()) == 0)
        pid = child;

    posix_spawn_file_actions_destroy (&actions);
}

UploaderProcess::~UploaderProcess()
{
    if (pid > 0)
        stop (SIGKILL, 5000);
}

std::optional<int> UploaderProcess::waitForExit (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (pid > 0)
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            // Once collected, the number may be given to another process, so it is forgotten here
            // and no later signal can go to a stranger.
            pid = -1;
            return WIFEXITED (status) ? std::optional<int> (WEXITSTATUS (status)) : std::nullopt;
        }

        // On a timeout pid is kept, so that stop can still reach the child.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return std::nullopt;
}

std::optional<int> UploaderProcess::stop (int signal, int timeoutMs)
{
    // kill with a pid of -1 would signal every process this user may signal.
    if (pid <= 0)
        return std::nullopt;

    ::kill (pid, signal);
    return waitForExit (timeoutMs);
}

juce::StringArray UploaderProcess::threadNames() const
{
    juce::StringArray names;

    for (const auto& task :
         juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());

    return names;
}

VirtualDisplay::VirtualDisplay()
{
    const auto started = startXvfb();
    server = started.pid;

    if (server > 0)
        display = std::make_unique<ScopedEnvironmentVariable> ("DISPLAY", (":" + started.number).c_str());
}

VirtualDisplay::~VirtualDisplay()
{
    // DISPLAY is given up before the server ends, so it doesn't name a display that is gone.
    display.reset();

    if (server > 0)
    {
        ::kill (server, SIGTERM);
        ::waitpid (server, nullptr, 0);
    }
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    for (const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; ! condition();)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (20);
    }

    return true;
}

// A tree line such as 0x1400003 "orvo Uploader": (...) gives the id 0x1400003, up to its first
// space, and a second call asks for that window's map state. A window that exists but is hidden
// doesn't count.
bool windowIsViewable (const juce::String& name)
{
    // JUCE names its windows in UTF-8 only, which "xwininfo -name" does not read: find it in the tree.
    for (const auto& line : juce::StringArray::fromLines (runProcess ({ "xwininfo", "-root", "-tree" }).output))
        if (line.contains ("\"" + name + "\":"))
            if (runProcess ({ "xwininfo", "-id", line.trim().upToFirstOccurrenceOf (" ", false, false) })
                    .output.contains ("Map State: IsViewable"))
                return true;

    return false;
}
} // namespace korvid::test
