#pragma once
// The records that advertise one stream on one interface (PTR, SRV, A and the TXT entries "ver",
// "ch", "fmt", "sr"), and the reply they give to one question. Free of sockets, so tests and fuzz
// targets drive the answers directly.

#include "MdnsWire.h"

#include <array>
#include <cstdint>
#include <string>

namespace korvid
{
/** The names and values one responder advertises. */
struct DnsSdService
{
    std::string serviceName;  // "_korvid._udp.local."
    std::string instanceName; // the studio's label, ".", the service name
    std::string hostName;     // the computer's label, ".local."
    std::string rateText;     // the sample rate rounded, in decimal
    std::uint16_t port = 0;

    /** label: the instance label as it goes on the wire (not escaped); hostLabel likewise. */
    static DnsSdService make (const std::string& label, const std::string& hostLabel, int port, double rate);
    static std::string rateTextFor (double rate);
};

/** The record set for one interface address; it points into service, which must outlive it. */
class DnsSdRecordSet
{
public:
    DnsSdRecordSet (const DnsSdService& service, std::uint32_t interfaceAddress) noexcept;

    DnsRecords ptr() const noexcept { return { &records[ptrAt], 1 }; }
    DnsRecords srv() const noexcept { return { &records[srvAt], 1 }; }
    DnsRecords a() const noexcept { return { &records[aAt], 1 }; }
    DnsRecords txt() const noexcept { return { &records[txtAt], txtCount }; }
    /** What follows a PTR answer: SRV, A and the TXT entries. */
    DnsRecords afterPtr() const noexcept { return { &records[srvAt], 2 + txtCount }; }
    const DnsRecordSpec& enumerationPtr() const noexcept { return enumeration; }

private:
    static constexpr int ptrAt = 0, srvAt = 1, aAt = 2, txtAt = 3, txtCount = 4;
    std::array<DnsRecordSpec, txtAt + txtCount> records;
    DnsRecordSpec enumeration;
};

/** The reply to one question as the responder gives it: chosen by type and exact name (PTR or ANY
    for the service or the enumeration name, SRV or ANY and TXT for the instance, A or ANY for the
    host). A QU question gets a direct reply with TTL 10 echoing it; another goes to the group with
    TTL 60. */
class DnsSdAnswer
{
public:
    enum class Destination
    {
        none,  // not ours to answer
        asker, // the question asked for a direct answer (QU)
        group
    };

    DnsSdAnswer (const DnsSdService& service, std::uint32_t interfaceAddress, const MdnsEntry& question) noexcept;

    Destination getDestination() const noexcept { return destination; }
    const UdpEndpoint& getAsker() const noexcept { return asker; }

    /** The reply's bytes; its length, or -1 when there is none or it does not fit. */
    int build (std::uint8_t* buffer, std::size_t capacity) const noexcept;
    /** Builds and sends it on socket; 0, or -1 when nothing went out. */
    int send (MulticastSocket& socket, std::uint8_t* buffer, std::size_t capacity) const noexcept;

private:
    DnsSdRecordSet set;
    Destination destination = Destination::none;
    UdpEndpoint asker;
    std::uint16_t queryId = 0, questionType = 0;
    char nameText[256];
    std::string_view questionName;
    DnsRecords answers, additional;

    DnsSdAnswer (const DnsSdAnswer&) = delete;
    DnsSdAnswer& operator= (const DnsSdAnswer&) = delete;
};

/** Sends the announcement (TTL 60, cache-flush on all but the PTR) or the goodbye (TTL 0, class
    IN) of the service's records for the socket's interface; 0 or -1. */
int sendServiceAnnouncement (MulticastSocket& socket, const DnsSdService& service, bool goodbye, std::uint8_t* buffer,
                             std::size_t capacity) noexcept;
} // namespace korvid
