#pragma once
// Finds the senders on the LAN over DNS-SD: on a thread of its own, with one socket per IPv4
// interface, it asks the mDNS group for the stream's service type every 5 s and keeps the list of
// senders that answer, which the face shows and the processor connects to.

#include "ServiceFinder.h"

#include "platform/MulticastSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace korvid
{
/** A sender as the face lists it: its studio name, its IPv4 address (dotted), its UDP port. */
struct ServiceEntry
{
    juce::String name;
    juce::String host;
    int port = 0;
};

class ServiceBrowser
{
public:
    static constexpr int waitMs = 250;

    explicit ServiceBrowser (const Clock& clock = steadyClock());
    ~ServiceBrowser();

    /** Stops what runs, then opens a socket on every interface address and starts asking; false,
        with no thread, when no socket could be opened. */
    bool start();
    /** Joins the thread, closes the sockets and forgets what was pending. */
    void stop();

    bool isRunning() const noexcept { return thread.joinable(); }

    /** A copy of the senders listed. Any thread. */
    std::vector<ServiceEntry> getServices() const;

private:
    struct Link
    {
        MulticastSocket socket;
        InterfaceAddress interface;
    };

    void run();
    void query();

    const Clock& clock;
    ServiceFinder finder;
    std::vector<std::unique_ptr<Link>> links;
    std::thread thread;
    std::atomic<bool> quit{ false };
    std::uint8_t buffer[ServiceFinder::maxDatagramBytes]{};

    JUCE_DECLARE_NON_COPYABLE (ServiceBrowser)
};
} // namespace korvid
