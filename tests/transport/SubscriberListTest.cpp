/*
 * Exercises the list of stream listeners with times handed in by the test, in milliseconds, so
 * nothing here waits. subscribe and keepAlive add or refresh an endpoint, and expire drops the
 * silent ones and works out the reachability warning. A "KEEP" confirms a subscriber, while "SUBS"
 * alone leaves it unconfirmed, and the warning rests on that difference. Times are chosen just on
 * and just past each limit.
 */
#include "transport/SubscriberList.h"

#include <gtest/gtest.h>

using namespace korvid;

namespace
{
constexpr double t0 = 100000.0;

UdpEndpoint at (std::uint32_t host, std::uint16_t port = 50000)
{
    return { 0x0a000000u + host, port };
}

// Keeps the list's own order, so comparing the result also checks the order.
std::vector<UdpEndpoint> endpoints (const SubscriberList& list)
{
    std::vector<UdpEndpoint> all;

    for (const auto& s : list.subscribers())
        all.push_back (s.endpoint);

    return all;
}
}

TEST (SubscriberList, KeepAloneMakesAConfirmedSubscriberThatRaisesNoWarning)
{
    SubscriberList list;
    list.keepAlive (at (1), t0);
    ASSERT_TRUE (list.contains (at (1)));
    EXPECT_TRUE (list.subscribers().front().confirmed);

    // Runs well past the 8 s after which an unconfirmed subscriber would warn, with a "KEEP" each
    // second so that silence does not drop it.
    for (double t = t0; t <= t0 + 20000.0; t += 1000.0)
    {
        list.keepAlive (at (1), t);
        list.expire (t);
    }

    EXPECT_FALSE (list.reachabilityWarning());
    EXPECT_TRUE (list.contains (at (1)));
}

TEST (SubscriberList, SilenceOfMoreThanFiveSecondsDrops)
{
    SubscriberList list;
    list.subscribe (at (1), t0);
    list.keepAlive (at (2), t0);
    list.subscribe (at (1), t0 + 1000.0); // a refresh

    // at (2) has been silent for exactly 5000 ms, which is still allowed. at (1) was refreshed at
    // 1000 and has 1000 ms more.
    list.expire (t0 + 5000.0);
    EXPECT_EQ (endpoints (list), (std::vector<UdpEndpoint> { at (1), at (2) }));

    list.expire (t0 + 5000.5);
    EXPECT_EQ (endpoints (list), (std::vector<UdpEndpoint> { at (1) })) << "at (2) was silent for over 5 s";

    list.expire (t0 + 6000.5);
    EXPECT_TRUE (list.isEmpty());
}

TEST (SubscriberList, WarningRules)
{
    // A subscriber that keeps sending "SUBS" but never "KEEP" warns once 8 s have passed.
    {
        SubscriberList list;

        // The repeated "SUBS" keeps the entry from being dropped for silence, but must not restart
        // the 8 s counted from the first one.
        for (double t = t0; t <= t0 + 8000.0; t += 1000.0)
        {
            list.subscribe (at (1), t);
            list.expire (t);
        }

        EXPECT_FALSE (list.reachabilityWarning()) << "8 s exactly is not more than 8 s";
        list.subscribe (at (1), t0 + 8001.0);
        list.expire (t0 + 8001.0);
        EXPECT_TRUE (list.reachabilityWarning());

        list.keepAlive (at (9), t0 + 8002.0);
        EXPECT_FALSE (list.reachabilityWarning()) << "a \"KEEP\" from anyone clears it";
    }

    // A second unconfirmed drop of one address within 60 s warns, whatever the port.
    {
        SubscriberList list;
        list.subscribe (at (1, 1000), t0);
        list.expire (t0 + 5001.0);
        EXPECT_FALSE (list.reachabilityWarning()) << "a first drop only counts";

        // The drops come at 5001 and 11001, 6 s apart. The ports differ, so the memory of drops
        // has to go by address alone.
        list.subscribe (at (1, 2000), t0 + 6000.0);
        list.expire (t0 + 11001.0);
        EXPECT_TRUE (list.reachabilityWarning());
    }

    // ... but not once the first drop is more than 60 s old, nor for confirmed subscribers.
    {
        SubscriberList list;
        list.subscribe (at (1), t0);
        list.expire (t0 + 5001.0);
        list.subscribe (at (1), t0 + 60000.0);
        // The second drop comes 60001 ms after the first, just outside the 60 s.
        list.expire (t0 + 65002.0);
        EXPECT_FALSE (list.reachabilityWarning());

        // Two drops 6 s apart would warn for an unconfirmed address, but this one sent "KEEP"
        // before each.
        list.keepAlive (at (2), t0);
        list.expire (t0 + 5001.0);
        list.keepAlive (at (2), t0 + 6000.0);
        list.expire (t0 + 11001.0);
        EXPECT_FALSE (list.reachabilityWarning());
    }
}

TEST (SubscriberList, UnsubscribeRemovesOnlyThatEndpointAndKeepsTheOrder)
{
    SubscriberList list;

    for (std::uint32_t h = 1; h <= 4; ++h)
        list.subscribe (at (h), t0);

    list.unsubscribe (at (9));
    list.unsubscribe (at (2, 50001)); // same address, other port
    EXPECT_EQ (list.subscribers().size(), 4u);

    list.unsubscribe (at (2));
    // The later entries move up in order; filling the gap with the last entry would give 1, 4, 3.
    EXPECT_EQ (endpoints (list), (std::vector<UdpEndpoint> { at (1), at (3), at (4) }));
}

TEST (SubscriberList, AFloodOfForgedSubscriptionsIsBounded)
{
    SubscriberList list;
    list.keepAlive (at (1), t0);

    for (std::uint32_t h = 100; h < 100 + 1000; ++h)
        list.subscribe (at (h), t0);

    EXPECT_EQ (list.subscribers().size(), SubscriberList::maxSubscribers);
    EXPECT_TRUE (list.contains (at (1))) << "who listened before the flood stays";
    EXPECT_FALSE (list.keepAlive (at (2), t0)) << "a refused subscriber is simply not served";
    EXPECT_FALSE (list.contains (at (2)));

    // Every forged entry is dropped unconfirmed; the memory of dropped peers stays bounded too and
    // still recognises a fresh repeat offender.
    for (int round = 0; round < 20; ++round)
    {
        const double t = t0 + 6000.0 * (round + 1);

        // Each round uses 64 new addresses and subscribes them 5999 ms before the expire, so they
        // are past the 5 s limit by then.
        for (std::uint32_t h = 0; h < 64; ++h)
            list.subscribe (at (5000 + (std::uint32_t) round * 64 + h), t - 6000.0 + 1.0);

        list.expire (t);
    }

    // A "KEEP" clears any earlier warning, so the one at the end can come from at (7) alone:
    // dropped at 205001 and again at 210003, about 5 s apart.
    list.keepAlive (at (3), t0 + 200000.0);
    list.subscribe (at (7), t0 + 200000.0);
    list.expire (t0 + 205001.0);
    list.subscribe (at (7), t0 + 205002.0);
    list.expire (t0 + 210003.0);
    EXPECT_TRUE (list.reachabilityWarning());
}
