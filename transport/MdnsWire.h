#pragma once
// Multicast DNS messages on caller-owned buffers: names with compression, resource records, the
// announcements and answers a responder sends, and the parse that hands each entry of a received
// message to a callback. Nothing here allocates; failures are a null position or -1.
//
// Names are dotted text with a trailing dot. A "." or "\" inside a label is written "\." or "\\",
// so a studio name with a dot stays one label; names compare byte for byte.

#include "platform/MulticastSocket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvid
{
namespace dns
{
constexpr std::uint16_t typeA = 1, typePtr = 12, typeTxt = 16, typeAaaa = 28, typeSrv = 33, typeAny = 255;
constexpr std::uint16_t classIn = 1, classAny = 255;
/** In a question: answer me directly (QU). In a record: flush what you cached under this name. */
constexpr std::uint16_t classTopBit = 0x8000;
constexpr std::uint16_t classInTopBit = classIn | classTopBit;
constexpr std::size_t headerSize = 12;
constexpr std::size_t maxLabelBytes = 63;
/** The longest name on the wire, length bytes and final zero included. */
constexpr std::size_t maxNameBytes = 255;
constexpr int maxPointerHops = 16;
constexpr int maxLabels = 64;
/** The smallest buffer a sender accepts. */
constexpr std::size_t minSendBuffer = 48;

constexpr std::string_view serviceEnumerationName = "_services._dns-sd._udp.local.";
} // namespace dns

/** One record to write. class 0 and ttl 0 take the values the writing call gives. */
struct DnsRecordSpec
{
    std::string_view name;
    std::uint16_t type = 0;
    std::string_view target;                // PTR, SRV
    std::uint16_t priority = 0, weight = 0; // SRV
    std::uint16_t port = 0;                 // SRV
    std::uint32_t ipv4 = 0;                 // A, host byte order
    std::array<std::uint8_t, 16> ipv6{};    // AAAA
    std::string_view key, value;            // TXT: one "key=value" string
    std::uint16_t rrClass = 0;
    std::uint32_t ttl = 0;
};

/** A run of records; the TXT ones among them go out as one TXT record. */
struct DnsRecords
{
    const DnsRecordSpec* records = nullptr;
    int count = 0;
};

/** Where the labels written so far in one message start: the 16 most recent. */
struct NameTable
{
    static constexpr int capacity = 16;
    std::array<std::uint16_t, capacity> offsets{};
    int count = 0;
    int next = 0;

    void add (std::size_t offset) noexcept;
};

/** One entry of a parsed message, as the callback sees it. Offsets are into message. */
struct MdnsEntry
{
    enum Kind
    {
        question = 0,
        answer = 1,
        authority = 2,
        additional = 3
    };

    const std::uint8_t* message = nullptr;
    std::size_t size = 0;
    UdpEndpoint from;
    int kind = question;
    std::uint16_t queryId = 0;
    std::uint16_t type = 0;
    std::uint16_t rrClass = 0; // with its top bit
    std::uint32_t ttl = 0;     // 0 for questions
    std::size_t nameOffset = 0, nameLength = 0;
    std::size_t dataOffset = 0, dataLength = 0; // a question's: its name again
};

/** Non-zero stops the parse. */
using MdnsEntryCallback = int (*) (const MdnsEntry& entry, void* user);

/** The name at offset as dotted text into buffer (cut at capacity); its length. On success offset
    moves past the name in place; a malformed name (a label past the end, a label over 63 bytes,
    more than 64 labels, a pointer outside the message, more than 16 pointer hops) leaves offset
    where it was and gives 0. */
std::size_t readDnsName (const std::uint8_t* message, std::size_t size, std::size_t& offset, char* buffer,
                         std::size_t capacity) noexcept;

/** Writes text as labels at position, pointing to an earlier copy of a suffix through table where
    there is one. Null when it does not fit, or when the text has an empty label, a label over 63
    bytes, a "\" not before "." or "\", or makes a name over 255 bytes. */
std::uint8_t* writeDnsName (std::uint8_t* message, std::size_t capacity, std::uint8_t* position, std::string_view text,
                            NameTable& table) noexcept;

/** Parses count records from offset, handing each to callback with the given kind; stops at a
    malformed name or a record that runs past the end. The number handed over. */
int parseDnsRecords (const std::uint8_t* message, std::size_t size, std::size_t& offset, int kind,
                     std::uint16_t queryId, int count, const UdpEndpoint& from, MdnsEntryCallback callback,
                     void* user) noexcept;

/** One received message: its questions (in a response, none for the service enumeration name),
    then its answers, authority and additional records, each section only when the one before it
    parsed whole. The number of entries handed over. */
int parseMdnsPacket (const std::uint8_t* message, std::size_t size, const UdpEndpoint& from, MdnsEntryCallback callback,
                     void* user) noexcept;

/** Receives one datagram and parses it; 0 when none was waiting. */
int readMdnsPacket (MulticastSocket& socket, std::uint8_t* buffer, std::size_t capacity, MdnsEntryCallback callback,
                    void* user) noexcept;

/** One record with its own class and TTL; nothing for TXT (see writeTxtRecord). */
std::uint8_t* writeDnsRecord (std::uint8_t* message, std::size_t capacity, std::uint8_t* position,
                              const DnsRecordSpec& record, NameTable& table) noexcept;

/** The TXT records of the list as one record under the first one's name; position unchanged when
    there are none. */
std::uint8_t* writeTxtRecord (std::uint8_t* message, std::size_t capacity, std::uint8_t* position,
                              const DnsRecordSpec* records, int count, std::uint16_t rrClass, std::uint32_t ttl,
                              NameTable& table) noexcept;

/** An unsolicited response (id 0, authoritative): the answers, then the additional records, with
    class rrClass (the cache-flush bit never on a PTR) and TTL ttl where a record has none of its
    own; ttl 0 (a goodbye) is 0 on every record. Its length, or -1 when it does not fit. */
int buildMdnsAnnouncement (std::uint8_t* buffer, std::size_t capacity, DnsRecords answers, DnsRecords additional,
                           std::uint16_t rrClass, std::uint32_t ttl) noexcept;

/** A direct answer: the question echoed, the answers with class IN and TTL 10, the additional
    records with class IN and their own TTL or 10. Its length, or -1. */
int buildMdnsAnswerUnicast (std::uint8_t* buffer, std::size_t capacity, std::uint16_t queryId,
                            std::uint16_t questionType, std::string_view questionName, DnsRecords answers,
                            DnsRecords additional) noexcept;

/** Builds as buildMdnsAnnouncement and sends to the group; 0, or -1 when it was not sent. */
int sendMdnsAnnouncement (MulticastSocket& socket, std::uint8_t* buffer, std::size_t capacity, DnsRecords answers,
                          DnsRecords additional, std::uint16_t rrClass, std::uint32_t ttl) noexcept;

/** Builds as buildMdnsAnswerUnicast and sends to the one who asked; 0 or -1. */
int sendMdnsAnswerUnicast (MulticastSocket& socket, const UdpEndpoint& to, std::uint8_t* buffer, std::size_t capacity,
                           std::uint16_t queryId, std::uint16_t questionType, std::string_view questionName,
                           DnsRecords answers, DnsRecords additional) noexcept;

/** Sends data to 224.0.0.251:5353 from the socket's interface; 0 or -1. */
int sendMdnsMulticast (MulticastSocket& socket, const std::uint8_t* data, std::size_t length) noexcept;

/** Big-endian reads and writes of the header's and records' numbers. */
inline std::uint16_t readU16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) ((p[0] << 8) | p[1]);
}
inline std::uint32_t readU32 (const std::uint8_t* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | p[3];
}
inline void writeU16 (std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = (std::uint8_t) (v >> 8);
    p[1] = (std::uint8_t) v;
}
} // namespace korvid
