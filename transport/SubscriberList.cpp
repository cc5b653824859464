/*
 * Tracks listeners by endpoint and decides when to warn that they may be unreachable. Subscribing
 * and keeping alive refresh the entries, and a regular call to expire() removes the silent ones.
 * Unconfirmed removals feed a second list, kept by address, where a repeat raises the warning.
 * Only the warning flag is atomic; the lists themselves take no lock.
 */
#include "SubscriberList.h"

#include <algorithm>

namespace korvid
{
SubscriberList::SubscriberList()
{
    // Both lists stop at these sizes, so later additions never reallocate.
    entries.reserve (maxSubscribers);
    dropped.reserve (maxDroppedPeers);
}

SubscriberList::Subscriber* SubscriberList::find (const UdpEndpoint& endpoint) noexcept
{
    const auto it = std::find_if (entries.begin(), entries.end(),
                                  [&] (const Subscriber& s) { return s.endpoint == endpoint; });
    return it == entries.end() ? nullptr : &*it;
}

bool SubscriberList::contains (const UdpEndpoint& endpoint) const noexcept
{
    return std::any_of (entries.begin(), entries.end(), [&] (const Subscriber& s) { return s.endpoint == endpoint; });
}

bool SubscriberList::add (const UdpEndpoint& from, double nowMs, bool confirmed)
{
    // Known endpoints are refreshed before this is reached, so a full list turns away newcomers
    // only.
    if (entries.size() >= maxSubscribers)
        return false;

    entries.push_back ({ from, nowMs, nowMs, confirmed });
    return true;
}

bool SubscriberList::subscribe (const UdpEndpoint& from, double nowMs)
{
    if (auto* s = find (from))
    {
        // First-seen time and confirmation stay untouched, so a peer that only repeats "SUBS"
        // still ages toward the warning.
        s->lastSeenMs = nowMs;
        return true;
    }

    return add (from, nowMs, false);
}

bool SubscriberList::keepAlive (const UdpEndpoint& from, double nowMs)
{
    // Cleared before the lookup, so even a "KEEP" refused by a full list counts.
    warning = false;

    if (auto* s = find (from))
    {
        s->lastSeenMs = nowMs;
        s->confirmed = true;
        return true;
    }

    return add (from, nowMs, true);
}

void SubscriberList::unsubscribe (const UdpEndpoint& from)
{
    const auto it = std::find_if (entries.begin(), entries.end(), [&] (const Subscriber& s) { return s.endpoint == from; });

    if (it != entries.end())
        entries.erase (it);
}

void SubscriberList::expire (double nowMs)
{
    // Walks backwards, because an erase shifts only entries already visited.
    for (auto i = entries.size(); i-- > 0;)
    {
        // A copy, since the entry is erased before its address is used below.
        const auto s = entries[i];

        // Needs a peer that keeps sending "SUBS": first seen at 0 and last at 6000, it raises the
        // warning just after 8000 while still listed.
        if (! s.confirmed && nowMs - s.firstSeenMs > unconfirmedWarningMs)
            warning = true;

        if (nowMs - s.lastSeenMs > silenceLimitMs)
        {
            entries.erase (entries.begin() + (std::ptrdiff_t) i);

            if (! s.confirmed)
                noteUnconfirmedDrop (s.endpoint.address, nowMs);
        }
    }
}

void SubscriberList::noteUnconfirmedDrop (std::uint32_t address, double nowMs)
{
    // Old drops are forgotten before the lookup, so one from 61 s ago does not count as a first.
    dropped.erase (std::remove_if (dropped.begin(), dropped.end(),
                                   [&] (const DroppedPeer& d) { return nowMs - d.lastDropMs > dropMemoryMs; }),
                   dropped.end());

    // Matches the address alone, so a peer that returns from another port is recognised.
    const auto known = std::find_if (dropped.begin(), dropped.end(), [&] (const DroppedPeer& d) { return d.address == address; });

    if (known != dropped.end())
    {
        known->lastDropMs = nowMs;

        // Drops at 10 s and 50 s make two and warn. Each drop also renews the 60 s memory.
        if (++known->drops > 1)
            warning = true;

        return;
    }

    if (dropped.size() < maxDroppedPeers)
    {
        dropped.push_back ({ address, 1, nowMs });
        return;
    }

    // Full: the peer dropped longest ago makes room.
    auto& oldest = *std::min_element (dropped.begin(), dropped.end(), [] (const DroppedPeer& a, const DroppedPeer& b) {
        return a.lastDropMs < b.lastDropMs;
    });
    // The replaced address loses its count and would start again at one.
    oldest = { address, 1, nowMs };
}
}
