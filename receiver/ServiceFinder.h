#pragma once
// What the DNS-SD browser learns from the answers it is sent, free of sockets: the PTR, SRV and A
// records of each datagram, and the senders they make up once an instance has a port and its host
// an address. Datagrams are taken only from port 5353 on the interface's own subnet; what no
// answer refreshed for three query rounds is dropped, and every map is bounded.

#include "platform/InterfaceAddresses.h"
#include "platform/UdpSocket.h"
#include "transport/Clock.h"
#include "transport/MdnsWire.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvid
{
/** One sender on the LAN: the name it shows, its IPv4 address as dotted text, its UDP port. */
struct FoundService
{
    std::string name;
    std::string host;
    std::uint16_t port = 0;

    bool operator== (const FoundService& o) const { return name == o.name && host == o.host && port == o.port; }
};

class ServiceFinder
{
public:
    static constexpr std::size_t maxDatagramBytes = 2048;
    static constexpr std::size_t maxPending = 256, maxHosts = 256, maxServices = 64;
    static constexpr double queryIntervalMs = 5000.0;
    /** Three query rounds, and a second for the last round's answers to arrive. */
    static constexpr double staleAfterMs = 3 * queryIntervalMs + 1000.0;

    explicit ServiceFinder (const Clock& clock = steadyClock());

    /** One datagram that arrived on the socket of interface. */
    void handleDatagram (const std::uint8_t* data, std::size_t size, const UdpEndpoint& from,
                         const InterfaceAddress& interface);

    /** After every turn: lists each instance that has its port and its host's address, and drops
        what went stale. */
    void reconcile();

    /** The senders listed, in the order they were first found. Any thread. */
    std::vector<FoundService> services() const;

    /** Forgets what is pending and every address (the list stays until it ages). */
    void forgetRecords();

private:
    struct Pending
    {
        std::string target;
        std::uint16_t port = 0;
        double seenMs = 0.0;
    };

    struct Host
    {
        std::string address;
        double seenMs = 0.0;
    };

    struct Listed
    {
        FoundService service;
        double refreshedMs = 0.0;
    };

    static int handleRecord (const MdnsEntry& entry, void* finder);
    void handlePtr (const MdnsEntry& entry);
    void handleSrv (const MdnsEntry& entry);
    void handleA (const MdnsEntry& entry);
    void removeListed (const std::string& displayName);

    const Clock& clock;
    std::map<std::string, Pending> pending; // by instance name
    std::map<std::string, Host> hosts;      // by host name

    mutable std::mutex listLock;
    std::vector<Listed> listed;
};
} // namespace korvid
