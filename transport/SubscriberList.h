#pragma once
// Who hears the sender: the endpoints that subscribed ("SUBS") or keep alive ("KEEP"), dropped
// after 5 s of silence, and the rules of the reachability warning (a subscriber unconfirmed for
// 8 s, or a second unconfirmed drop of one address within 60 s; any "KEEP" clears it). Both lists
// are bounded, so that forged subscriptions from many addresses cannot grow them without end.

#include "platform/UdpSocket.h"

#include <atomic>
#include <cstddef>
#include <vector>

namespace korvid
{
class SubscriberList
{
public:
    static constexpr std::size_t maxSubscribers = 64;
    static constexpr std::size_t maxDroppedPeers = 64;
    static constexpr double silenceLimitMs = 5000.0;
    static constexpr double unconfirmedWarningMs = 8000.0;
    static constexpr double dropMemoryMs = 60000.0;

    struct Subscriber
    {
        UdpEndpoint endpoint;
        double lastSeenMs = 0.0;
        double firstSeenMs = 0.0;
        bool confirmed = false; // a "KEEP" has come from it
    };

    SubscriberList();

    /** "SUBS": refreshes a subscriber or adds it unconfirmed; false when the list is full. */
    bool subscribe (const UdpEndpoint& from, double nowMs);
    /** "KEEP": refreshes and confirms a subscriber or adds it confirmed, and clears the warning;
        false when the list is full. */
    bool keepAlive (const UdpEndpoint& from, double nowMs);
    /** "UNSB": removes the subscriber; the others keep their order. */
    void unsubscribe (const UdpEndpoint& from);

    /** Drops the subscribers silent for more than 5 s and raises the warning by its rules. */
    void expire (double nowMs);

    bool contains (const UdpEndpoint& endpoint) const noexcept;
    const std::vector<Subscriber>& subscribers() const noexcept { return entries; }
    bool isEmpty() const noexcept { return entries.empty(); }

    /** Any thread. */
    bool reachabilityWarning() const noexcept { return warning.load(); }

private:
    struct DroppedPeer
    {
        std::uint32_t address = 0; // any port
        int drops = 0;
        double lastDropMs = 0.0;
    };

    Subscriber* find (const UdpEndpoint& endpoint) noexcept;
    bool add (const UdpEndpoint& from, double nowMs, bool confirmed);
    void noteUnconfirmedDrop (std::uint32_t address, double nowMs);

    std::vector<Subscriber> entries;
    std::vector<DroppedPeer> dropped;
    std::atomic<bool> warning { false };
};
}
