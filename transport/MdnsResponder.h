#pragma once
// Advertises one stream over multicast DNS on every IPv4 interface: one socket per interface
// address, an announcement when it starts (and again when the rounded rate changes), answers to
// questions on its own thread, goodbyes when it stops.

#include "DnsSdRecords.h"

#include "platform/InterfaceAddresses.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvid
{
class MdnsResponder
{
public:
    static constexpr std::size_t bufferBytes = 2048;
    static constexpr int waitMs = 250;

    MdnsResponder() = default;
    /** Stops: goodbyes go out. */
    ~MdnsResponder();

    /** Stops what runs, then opens a socket on every interface address that can join the group,
        announces name (UTF-8; cut to one label of 63 bytes) at port and rate, and answers. False,
        with no thread, when no socket could be opened or the name is empty. */
    bool start (const std::string& name, int port, double rate);

    /** Joins the thread, then sends the goodbye on every socket and closes them. */
    void stop();

    /** Another rate: the TXT "sr" changes and the records are announced again. Any thread. */
    void setRate (double rate);

    bool isRunning() const noexcept { return thread.joinable(); }
    /** The interface addresses it advertises on, in order. */
    std::vector<std::uint32_t> getAddresses() const;

private:
    /** Where a datagram arrived, for the answers to its questions. */
    struct Arrival
    {
        MdnsResponder* responder;
        MulticastSocket* socket;
    };

    void run();
    void announce (bool goodbye);
    static int answer (const MdnsEntry& entry, void* arrival);

    std::vector<std::unique_ptr<MulticastSocket>> sockets;
    std::thread thread;
    std::atomic<bool> quit{ false }, reannounce{ false };

    mutable std::mutex lock; // the service's names and rate text
    DnsSdService service;

    std::uint8_t received[bufferBytes]{};
    std::uint8_t reply[bufferBytes]{};

    MdnsResponder (const MdnsResponder&) = delete;
    MdnsResponder& operator= (const MdnsResponder&) = delete;
};
} // namespace korvid
