#pragma once
// The sender's side of the relay: where the relay is, the normalised live code it hosts and the
// stream key that seals what goes to it. A relay host given by name is looked up on a thread of its
// own, so neither the sender's thread nor the message thread ever waits for a name server.

#include "StreamPackets.h"
#include "StreamSealing.h"

#include "platform/NameLookup.h"
#include "platform/UdpSocket.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace korvid
{
/** A live code as the sender uses it: lower case, only "a-z", "0-9", "-" and "_", at most 32. */
std::string normaliseLiveCode (std::string_view code);

/** What the sender's thread copies from the link once a turn. */
struct RelayView
{
    ControlDatagram host;                 // "HOST" and the code; empty while not live
    std::optional<UdpEndpoint> endpoint;  // the relay, once its host is known
    std::optional<UdpEndpoint> previous;  // the relay before the last change
    StreamKey key {};
    bool keyValid = false;

    bool isLive() const noexcept { return ! host.empty(); }
    /** Program audio toward these endpoints goes sealed or not at all, never in the clear. */
    bool isRelayEndpoint (const UdpEndpoint& e) const noexcept { return endpoint == e || previous == e; }
    bool sealsFor (const UdpEndpoint& e) const noexcept { return keyValid && endpoint == e; }
};

class RelayLink
{
public:
    using StartLookup = std::function<std::unique_ptr<NameLookup> (const std::string& host)>;

    explicit RelayLink (StartLookup startLookup = NameLookup::start);
    /** Stops the lookup thread; a lookup in flight is abandoned, not waited for. */
    ~RelayLink();

    /** Message thread; returns at once. An empty host, port 0 and an empty code leave live. A lookup
        that fails is tried again every second. */
    void setRelay (const std::string& host, int port, std::string_view code);

    /** Sender thread. */
    RelayView view() const;

private:
    void runLookups();

    StartLookup startLookup;
    mutable std::mutex mutex;
    std::condition_variable wake;
    RelayView state;
    std::uint16_t port = 0;
    std::string pendingHost; // the name still to look up; empty when none
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<bool> exiting { false };
    std::thread lookups; // started with the first name to look up

    RelayLink (const RelayLink&) = delete;
    RelayLink& operator= (const RelayLink&) = delete;
};
}
