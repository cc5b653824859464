/*
 * Builds throwaway networks from Linux namespaces and runs peers and an avahi-daemon in them.
 * PrivateNetwork moves the calling thread, PeerNamespace then joins a second namespace to wherever
 * that thread is, and AvahiDaemon runs on either side. The helper script reports through files in
 * a temporary folder, named pid, ready and failed, and the constructors wait for them. The pid
 * read there is what later commands and threads use to enter the helper's namespaces. Killing the
 * holder process in a destructor ends what the constructor started.
 */
#include "NetworkNamespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

namespace korvid::test
{
namespace
{
/** Where a set-up step that failed says so; the caller sees it in isReady(). */
std::ostream& complain()
{
    return std::cerr << "network namespaces: ";
}

juce::File supportScript (const char* name)
{
    return juce::File (ORVO_TEST_SUPPORT_DIR).getChildFile (name);
}

juce::String peerScript()
{
    return juce::File (ORVO_SCRIPTS_DIR).getChildFile ("netns-peer").getFullPathName();
}

juce::String thisProcess()
{
    return juce::String ((int) ::getpid());
}

/** Reads the pid a helper script wrote, once it is up; 0 when it failed or took too long. */
int waitForHelper (const juce::File& folder, bool& ready)
{
    const auto pidFile = folder.getChildFile ("pid"), readyFile = folder.getChildFile ("ready"),
               failed = folder.getChildFile ("failed");

    // Either file ends the wait, so a helper that fails early does not cost the full 20 seconds;
    // the second test then tells success from failure.
    ready = waitUntil ([&] { return readyFile.exists() || failed.exists(); }, 20000) && readyFile.exists();

    if (! ready)
        complain() << "the helper did not start: " << failed.loadFileAsString() << "\n";

    // A missing pid file loads as empty text, which reads as 0.
    return pidFile.loadFileAsString().trim().getIntValue();
}

// Numbers the links across the whole process, so that two peers alive together get different
// interface names: orvo0a and orvo0b, then orvo1a and orvo1b.
int nextLink()
{
    static std::atomic<int> next{ 0 };
    return next++;
}
} // namespace

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // The condition is tested before the deadline, so it is checked at least once even with a
    // timeout of 0. The steady clock keeps the wait right when the wall clock is changed.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

NamedHost::NamedHost (const char* name)
{
    // The order matters: sethostname runs only if unshare worked, otherwise it would rename the
    // machine itself.
    if (::unshare (CLONE_NEWUTS) != 0 || ::sethostname (name, std::strlen (name)) != 0)
        complain() << "cannot name the host"
                   << "\n";
}

PrivateNetwork::PrivateNetwork()
{
    if (::unshare (CLONE_NEWNET) != 0)
    {
        complain() << "cannot make a network namespace (the tests run as root, or in a user namespace)"
                   << "\n";
        return;
    }

    ready = ip ({ "link", "set", "lo", "up" });
}

bool PrivateNetwork::ip (const juce::StringArray& arguments)
{
    juce::StringArray command{ "ip" };
    command.addArray (arguments);
    const auto result = runProcess (command, 10000);

    if (result.exitCode != 0)
        complain() << command.joinIntoString (" ") << ": " << result.output << "\n";

    return result.exitCode == 0;
}

PeerNamespace::PeerNamespace (const juce::String& ownAddress, const juce::String& peerAddress)
{
    const int link = nextLink();
    ownInterface = "orvo" + juce::String (link) + "a";
    peerInterface = "orvo" + juce::String (link) + "b";

    // unshare stays as the parent of the forked shell, and --kill-child passes its death on, so
    // killing holder also ends the script and the namespaces it keeps alive.
    holder = startProcess ({ "unshare", "--net", "--pid", "--fork", "--kill-child", "/bin/sh", peerScript(), "link",
                             folder.get().getFullPathName(), peerInterface, peerAddress, thisProcess() });

    const auto pidFile = folder / "pid";

    // Only the pid is awaited here, not readiness: the pid is needed to move the peer's end of the
    // link, and that end has to arrive before the link can come up.
    if (holder == nullptr || ! waitUntil ([&] { return pidFile.exists(); }, 10000))
    {
        complain() << "the peer namespace did not start"
                   << "\n";
        return;
    }

    pid = pidFile.loadFileAsString().trim().getIntValue();

    // Each step relies on the one before, and the first failure stops the chain: the pair is made
    // here, one end is handed to the namespace of pid, then the end that stays gets its address
    // and is brought up.
    const bool linked =
        PrivateNetwork::ip ({ "link", "add", ownInterface, "type", "veth", "peer", "name", peerInterface }) &&
        PrivateNetwork::ip ({ "link", "set", peerInterface, "netns", juce::String (pid) }) &&
        PrivateNetwork::ip ({ "addr", "add", ownAddress, "dev", ownInterface }) &&
        PrivateNetwork::ip ({ "link", "set", ownInterface, "up" });

    bool up = false;
    // The returned pid is ignored, since it was already read above; only the ready flag is wanted.
    waitForHelper (folder.get(), up);

    // An interface counts as running only once the kernel has seen the carrier on both ends, which
    // it notes a moment after they are up.
    auto running = [] (const juce::StringArray& command)
    { return runProcess (command, 5000).output.contains (" state UP "); };
    up = up && waitUntil (
                   [&]
                   {
                       return running ({ "ip", "-o", "link", "show", "dev", ownInterface }) &&
                              running (inside ({ "ip", "-o", "link", "show", "dev", peerInterface }));
                   },
                   10000);

    if (! up)
        complain() << "the link to the peer did not come up"
                   << "\n";

    ready = linked && up;
}

PeerNamespace::~PeerNamespace()
{
    if (holder != nullptr)
        holder->kill(); // the namespace, and the link with it, go with its last process
}

juce::StringArray PeerNamespace::inside (const juce::StringArray& command) const
{
    juce::StringArray line{ "nsenter", "--target", juce::String (pid), "--net" };
    line.addArray (command);
    return line;
}

// setns moves only the thread that calls it, so a fresh thread is used and the caller stays in its
// own namespace. The join keeps the captured references valid while fn runs. When the namespace
// cannot be entered, fn is not called and the only sign is the message. An exception must not
// leave fn, as it would end the program.
void PeerNamespace::call (const std::function<void()>& fn) const
{
    std::thread inside (
        [&]
        {
            const int ns = ::open (("/proc/" + juce::String (pid) + "/ns/net").toRawUTF8(), O_RDONLY | O_CLOEXEC);

            if (ns < 0 || ::setns (ns, CLONE_NEWNET) != 0)
            {
                complain() << "cannot enter the peer's network namespace"
                           << "\n";

                if (ns >= 0)
                    ::close (ns);

                return;
            }

            ::close (ns);
            fn();
        });

    inside.join();
}

AvahiDaemon::AvahiDaemon (const PeerNamespace* where, const juce::String& interfaceName, const juce::String& hostName)
{
    juce::StringArray command{ "unshare",
                               "--mount",
                               "--propagation",
                               "private",
                               "--pid",
                               "--fork",
                               "--kill-child",
                               "/bin/sh",
                               peerScript(),
                               "avahi",
                               folder.get().getFullPathName(),
                               interfaceName,
                               hostName,
                               thisProcess() };

    // With a peer given, nsenter goes in front of unshare, so the daemon gets its new mount and
    // pid namespaces while sharing the peer's network.
    holder = startProcess (where != nullptr ? where->inside (command) : command);

    if (holder == nullptr)
    {
        complain() << "cannot start avahi-daemon"
                   << "\n";
        return;
    }

    pid = waitForHelper (folder.get(), ready);
}

AvahiDaemon::~AvahiDaemon()
{
    if (holder != nullptr)
        holder->kill();
}

juce::String AvahiDaemon::describe() const
{
    // A file that does not exist adds empty text, so the result holds whichever of the two was
    // written.
    return (folder / "failed").loadFileAsString() + (folder / "avahi.log").loadFileAsString();
}

juce::StringArray AvahiDaemon::tool (const juce::StringArray& command) const
{
    // The tool joins the daemon's network and mount namespaces, and the variable points it at the
    // private bus in the folder instead of the machine's system bus.
    juce::StringArray line{ "nsenter",
                            "--target",
                            juce::String (pid),
                            "--net",
                            "--mount",
                            "env",
                            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (folder / "bus").getFullPathName() };
    line.addArray (command);
    return line;
}

ProcessResult AvahiDaemon::run (const juce::StringArray& command, int timeoutMs) const
{
    return runProcess (tool (command), timeoutMs);
}

std::unique_ptr<juce::ChildProcess> AvahiDaemon::startInto (const juce::StringArray& command,
                                                            const juce::File& file) const
{
    // Output to a file is normally buffered in blocks; -oL makes each line show up in the file
    // while the tool is still running.
    juce::StringArray line{ "stdbuf", "-oL" };
    line.addArray (command);
    const auto quoted = tool (line);
    // exec replaces the shell with the command, so killing the returned process reaches the tool
    // and not just a shell in front of it.
    juce::String script = "exec";

    // Each part goes in single quotes, and a quote inside it closes, escapes and reopens them:
    // it's becomes 'it'\''s'.
    for (const auto& part : quoted)
        script << " '" << part.replace ("'", "'\\''") << "'";

    script << " >'" << file.getFullPathName() << "' 2>&1";
    return startProcess ({ "/bin/sh", "-c", script });
}

juce::StringArray decodeWithDnspython (const std::vector<std::vector<std::uint8_t>>& messages)
{
    juce::StringArray command{ "/usr/bin/python3", supportScript ("dns-decode.py").getFullPathName() };

    // Group size 0 leaves out the spaces, so each message stays one argument: bytes 0x12 0x34
    // become "1234".
    for (const auto& m : messages)
        command.add (juce::String::toHexString (m.data(), (int) m.size(), 0));

    const auto result = runProcess (command);

    if (result.exitCode != 0)
        complain() << "dnspython: " << result.output << "\n";

    return juce::StringArray::fromLines (result.output.trimEnd());
}
} // namespace korvid::test
