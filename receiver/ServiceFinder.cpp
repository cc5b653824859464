/*
 * Builds the sender list by joining three kinds of DNS record. A PTR opens a pending instance, an
 * SRV gives it a port and a target host, and an A record gives that host its address; reconcile
 * moves complete instances into the list. The pending and host maps belong to the thread that
 * feeds datagrams, while listLock guards only the list that other threads copy.
 */
#include "ServiceFinder.h"

#include "transport/DnsSdNames.h"

#include <arpa/inet.h>

#include <algorithm>

namespace korvid
{
namespace
{
constexpr std::size_t nameCapacity = 256;

// Takes the whole message, not just the record, because a compressed DNS name can point back to
// earlier bytes. Callers treat an empty result as no usable name.
std::string nameAt (const MdnsEntry& entry, std::size_t offset)
{
    char text[nameCapacity];
    return std::string (text, readDnsName (entry.message, entry.size, offset, text, sizeof (text)));
}

// Erasing returns the next iterator, so the walk survives removals. With a limit of 16000 ms, an
// entry seen at 2000 goes once the clock reaches 18000.
template <typename Map>
void dropStale (Map& map, double nowMs, double staleAfterMs)
{
    for (auto i = map.begin(); i != map.end();)
        i = nowMs - i->second.seenMs >= staleAfterMs ? map.erase (i) : std::next (i);
}
} // namespace

ServiceFinder::ServiceFinder (const Clock& c) : clock (c) {}

void ServiceFinder::handleDatagram (const std::uint8_t* data, std::size_t size, const UdpEndpoint& from,
                                    const InterfaceAddress& interface)
{
    // Responders answer from port 5353, and only a neighbour on the link is one of ours to list.
    if (size > maxDatagramBytes || from.port != MulticastSocket::groupPort || ! interface.sameSubnet (from.address))
        return;

    parseMdnsPacket (data, size, from, handleRecord, this);
}

// Static so that it can be passed as a plain callback; user is the finder that handleDatagram
// handed over. Questions are skipped because they carry no record data.
int ServiceFinder::handleRecord (const MdnsEntry& entry, void* user)
{
    auto& self = *static_cast<ServiceFinder*> (user);

    if (entry.kind == MdnsEntry::question)
        return 0;

    switch (entry.type)
    {
        case dns::typePtr:
            self.handlePtr (entry);
            break;
        case dns::typeSrv:
            self.handleSrv (entry);
            break;
        case dns::typeA:
            self.handleA (entry);
            break;
        default:
            break;
    }

    return 0;
}

void ServiceFinder::handlePtr (const MdnsEntry& entry)
{
    // Two bytes is the size of a compressed name that is just a pointer, the shortest form that
    // can name an instance.
    const auto instance = entry.dataLength >= 2 ? nameAt (entry, entry.dataOffset) : std::string();

    if (instance.empty())
        return;

    // In mDNS a TTL of 0 is a goodbye: the sender leaves the list at once instead of waiting to go
    // stale, and a half-built entry goes with it.
    if (entry.ttl == 0)
    {
        removeListed (dnssd::displayName (instance));
        pending.erase (instance);
        return;
    }

    auto found = pending.find (instance);

    // A repeated PTR renews only the time, keeping a port and target already learned. At the
    // limit, new instances are ignored but known ones still renew.
    if (found != pending.end())
        found->second.seenMs = clock.nowMs();
    else if (pending.size() < maxPending)
        pending.emplace (instance, Pending{ {}, 0, clock.nowMs() });
}

void ServiceFinder::handleSrv (const MdnsEntry& entry)
{
    // SRV data holds priority, weight and port in two bytes each, then the target name. Hence the
    // port at offset 4, the target at 6 and a minimum of 6 + 2 = 8 bytes.
    if (entry.dataLength < 8)
        return;

    // An SRV record speaks for the instance it names, not for any other still waiting.
    auto found = pending.find (nameAt (entry, entry.nameOffset));

    // An SRV counts only after its PTR has opened the entry; one that comes earlier is dropped.
    if (found == pending.end())
        return;

    const auto target = nameAt (entry, entry.dataOffset + 6);

    if (target.empty())
        return;

    found->second.target = target;
    found->second.port = readU16 (entry.message + entry.dataOffset + 4);
}

void ServiceFinder::handleA (const MdnsEntry& entry)
{
    if (entry.dataLength != 4)
        return;

    const auto owner = nameAt (entry, entry.nameOffset);
    in_addr address{};
    // inet_ntop reads network byte order, so the host-order number from readU32 is turned back.
    address.s_addr = htonl (readU32 (entry.message + entry.dataOffset));
    char text[INET_ADDRSTRLEN];

    if (owner.empty() || ::inet_ntop (AF_INET, &address, text, sizeof (text)) == nullptr)
        return;

    // Kept even when no instance names this host yet, since the address may arrive before the SRV.
    auto found = hosts.find (owner);

    if (found != hosts.end())
        found->second = { text, clock.nowMs() };
    else if (hosts.size() < maxHosts)
        hosts.emplace (owner, Host{ text, clock.nowMs() });
}

void ServiceFinder::removeListed (const std::string& displayName)
{
    // Runs on the datagram thread while another may be copying the list.
    const std::lock_guard<std::mutex> held (listLock);
    listed.erase (
        std::remove_if (listed.begin(), listed.end(), [&] (const Listed& l) { return l.service.name == displayName; }),
        listed.end());
}

void ServiceFinder::reconcile()
{
    const double now = clock.nowMs();

    for (auto i = pending.begin(); i != pending.end();)
    {
        const auto host = hosts.find (i->second.target);

        // Port 0 means no SRV has been taken yet. The entry waits for the missing half until it
        // goes stale.
        if (i->second.port == 0 || host == hosts.end())
        {
            ++i;
            continue;
        }

        FoundService service{ dnssd::displayName (i->first), host->second.address, i->second.port };
        {
            const std::lock_guard<std::mutex> held (listLock);
            auto same = std::find_if (listed.begin(), listed.end(),
                                      [&] (const Listed& l) { return l.service.name == service.name; });

            // A known name is overwritten in place, which renews its age, takes over a changed
            // address or port and keeps its position. Instances with the same display name share
            // one entry.
            if (same != listed.end())
                *same = { std::move (service), now };
            else if (listed.size() < maxServices)
                listed.push_back ({ std::move (service), now });
        }

        // Finished with even if the list was full. The next refresh needs a new PTR and SRV, but
        // the host stays, as several instances may share it.
        i = pending.erase (i);
    }

    dropStale (pending, now, staleAfterMs);
    dropStale (hosts, now, staleAfterMs);

    const std::lock_guard<std::mutex> held (listLock);
    listed.erase (std::remove_if (listed.begin(), listed.end(),
                                  [&] (const Listed& l) { return now - l.refreshedMs >= staleAfterMs; }),
                  listed.end());
}

std::vector<FoundService> ServiceFinder::services() const
{
    // The caller gets its own copy and can walk it without holding the lock.
    const std::lock_guard<std::mutex> held (listLock);
    std::vector<FoundService> copy;
    copy.reserve (listed.size());

    for (const auto& l : listed)
        copy.push_back (l.service);

    return copy;
}

// Takes no lock, so it must not run while another thread handles datagrams or reconciles.
void ServiceFinder::forgetRecords()
{
    pending.clear();
    hosts.clear();
}
} // namespace korvid
