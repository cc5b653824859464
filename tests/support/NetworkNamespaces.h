#pragma once
// Networks that a test makes for itself, so that nothing it sends reaches the machine's own
// interfaces: this process in a network namespace of its own, and peers on the far end of veth
// links in namespaces of theirs, which die with the test. A step that fails says so on standard
// error, and isReady() is false.

#include "ChildProcesses.h"

#include <functional>
#include <memory>

namespace korvid::test
{
/** Moves the calling thread (the test's main thread) into a new network namespace with only
    loopback up; the threads and child processes it starts from then on share it. */
class PrivateNetwork
{
public:
    PrivateNetwork();
    bool isReady() const noexcept { return ready; }

    /** Runs ip with these arguments here; false when it fails (the failure is reported). */
    static bool ip (const juce::StringArray& arguments);

private:
    bool ready = false;
};

/** Gives the calling thread a host name of its own (a UTS namespace), for the records that carry it. */
class NamedHost
{
public:
    explicit NamedHost (const char* name);
};

/** A second computer: a child in its own network namespace, joined to this one by a veth pair
    (ownAddress on this side, peerAddress on its side, both "ADDRESS/BITS"). */
class PeerNamespace
{
public:
    PeerNamespace (const juce::String& ownAddress, const juce::String& peerAddress);
    ~PeerNamespace();

    bool isReady() const noexcept { return ready; }
    int getPid() const noexcept { return pid; }
    const juce::String& getOwnInterface() const noexcept { return ownInterface; }
    const juce::String& getPeerInterface() const noexcept { return peerInterface; }

    /** A command line that runs command inside this peer's network namespace. */
    juce::StringArray inside (const juce::StringArray& command) const;

    /** Calls fn on a thread that lives in the peer's network namespace, and waits for it. Sockets
        fn opens stay there, and threads it starts are born there. */
    void call (const std::function<void()>& fn) const;

private:
    TempFolder folder;
    std::unique_ptr<juce::ChildProcess> holder;
    juce::String ownInterface, peerInterface;
    int pid = 0;
    bool ready = false;
};

/** avahi-daemon on one interface with a D-Bus of its own, in a mount namespace of its own, inside
    a peer's network namespace or (null) this process's. */
class AvahiDaemon
{
public:
    AvahiDaemon (const PeerNamespace* where, const juce::String& interfaceName, const juce::String& hostName);
    ~AvahiDaemon();

    bool isReady() const noexcept { return ready; }
    /** Why it did not start, or its log. */
    juce::String describe() const;

    /** A command line that runs an Avahi tool against this daemon. */
    juce::StringArray tool (const juce::StringArray& command) const;

    /** Runs a tool to its end. */
    ProcessResult run (const juce::StringArray& command, int timeoutMs = 20000) const;

    /** Starts a tool that runs on, its standard output line-buffered into file. */
    std::unique_ptr<juce::ChildProcess> startInto (const juce::StringArray& command, const juce::File& file) const;

private:
    TempFolder folder;
    std::unique_ptr<juce::ChildProcess> holder;
    int pid = 0;
    bool ready = false;
};

/** Waits up to timeoutMs, checking every few milliseconds, until condition holds. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

/** Runs dnspython over messages (an implementation apart from ours): one block of lines each
    ("header ID FLAGS", "question NAME TYPE CLASS", "answer NAME TTL CLASS TYPE DATA", ...). */
juce::StringArray decodeWithDnspython (const std::vector<std::vector<std::uint8_t>>& messages);
} // namespace korvid::test
