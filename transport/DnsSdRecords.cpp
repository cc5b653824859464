/*
 * Builds the records that describe one stream on one interface and picks which of them answer a
 * given question. DnsSdService owns the strings, DnsSdRecordSet lays records over them, and
 * DnsSdAnswer matches a question against that set in its constructor, leaving build or send to
 * encode the result. Announcements and goodbyes use the same record set but skip the matching. The
 * records refer to the service's text, so the service must stay unchanged while a set or answer is
 * in use.
 */
#include "DnsSdRecords.h"

#include "DnsSdNames.h"

namespace korvid
{
namespace
{
constexpr std::uint32_t announcedTtl = 60;
}

DnsSdService DnsSdService::make (const std::string& label, const std::string& hostLabel, int port, double rate)
{
    DnsSdService s;
    s.serviceName = std::string (dnssd::serviceName);
    s.instanceName = dnssd::instanceName (label);
    // The host label is escaped so that a dot inside it stays part of one label when the name is
    // encoded.
    s.hostName = dnssd::escapeLabel (hostLabel) + ".local.";
    s.rateText = rateTextFor (rate);
    s.port = (std::uint16_t) port;
    return s;
}

std::string DnsSdService::rateTextFor (double rate)
{
    // Adding a half before the cast truncates rounds a positive rate to the nearest integer:
    // 44099.6 becomes 44100.1 and then "44100".
    return std::to_string ((long long) (rate + 0.5));
}

DnsSdRecordSet::DnsSdRecordSet (const DnsSdService& service, std::uint32_t interfaceAddress) noexcept
{
    // PTR, SRV, A and TXT sit in this order because afterPtr() hands out everything from SRV
    // onwards as one contiguous run.
    auto& ptr = records[ptrAt];
    ptr.name = service.serviceName;
    ptr.type = dns::typePtr;
    ptr.target = service.instanceName;

    auto& srv = records[srvAt];
    srv.name = service.instanceName;
    srv.type = dns::typeSrv;
    srv.port = service.port;
    srv.target = service.hostName;

    auto& a = records[aAt];
    a.name = service.hostName;
    a.type = dns::typeA;
    a.ipv4 = interfaceAddress;

    const std::string_view txt[txtCount][2] = {
        { "ver", "1" }, { "ch", "2" }, { "fmt", "f32" }, { "sr", service.rateText }
    };

    // Each TXT entry is a record of its own here; the wire writer later merges them into a single
    // TXT record.
    for (int i = 0; i < txtCount; ++i)
    {
        auto& entry = records[(std::size_t) (txtAt + i)];
        entry.name = service.instanceName;
        entry.type = dns::typeTxt;
        entry.key = txt[i][0];
        entry.value = txt[i][1];
    }

    enumeration.name = dns::serviceEnumerationName;
    enumeration.type = dns::typePtr;
    enumeration.target = service.serviceName;
}

DnsSdAnswer::DnsSdAnswer (const DnsSdService& service, std::uint32_t interfaceAddress,
                          const MdnsEntry& question) noexcept
    : set (service, interfaceAddress)
{
    if (question.kind != MdnsEntry::question)
        return;

    // readDnsName moves the offset it is given, so it works on a copy. An unreadable name comes
    // back with length 0 and matches none of the names below.
    std::size_t offset = question.nameOffset;
    const std::string_view name (nameText,
                                 readDnsName (question.message, question.size, offset, nameText, sizeof (nameText)));
    const auto type = question.type;
    const bool any = type == dns::typeAny;

    // The first match wins, so an ANY question for the instance name gets SRV with A as
    // additional, not the TXT entries. Names are compared byte for byte, including case.
    if ((type == dns::typePtr || any) && name == service.serviceName)
    {
        answers = set.ptr();
        additional = set.afterPtr();
    }
    else if ((type == dns::typePtr || any) && name == dns::serviceEnumerationName)
    {
        answers = { &set.enumerationPtr(), 1 };
    }
    else if ((type == dns::typeSrv || any) && name == service.instanceName)
    {
        answers = set.srv();
        additional = set.a();
    }
    else if (type == dns::typeTxt && name == service.instanceName)
    {
        answers = set.txt();
    }
    else if ((type == dns::typeA || any) && name == service.hostName)
    {
        answers = set.a();
    }
    else
    {
        return;
    }

    // In a question, the top class bit asks for a direct reply; in a record, the same bit means
    // cache flush.
    const bool direct = (question.rrClass & dns::classTopBit) != 0;
    destination = direct ? Destination::asker : Destination::group;
    asker = question.from;
    queryId = question.queryId;
    questionType = type;
    // This view points into nameText, a member of this object, which is one reason the object
    // cannot be copied.
    questionName = name;
}

int DnsSdAnswer::build (std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    switch (destination)
    {
        case Destination::asker:
            return buildMdnsAnswerUnicast (buffer, capacity, queryId, questionType, questionName, answers, additional);
        case Destination::group:
            return buildMdnsAnnouncement (buffer, capacity, answers, additional, dns::classIn, announcedTtl);
        case Destination::none:
            break;
    }

    return -1;
}

int DnsSdAnswer::send (MulticastSocket& socket, std::uint8_t* buffer, std::size_t capacity) const noexcept
{
    switch (destination)
    {
        case Destination::asker:
            return sendMdnsAnswerUnicast (socket, asker, buffer, capacity, queryId, questionType, questionName, answers,
                                          additional);
        case Destination::group:
            return sendMdnsAnnouncement (socket, buffer, capacity, answers, additional, dns::classIn, announcedTtl);
        case Destination::none:
            break;
    }

    return -1;
}

int sendServiceAnnouncement (MulticastSocket& socket, const DnsSdService& service, bool goodbye, std::uint8_t* buffer,
                             std::size_t capacity) noexcept
{
    const DnsSdRecordSet set (service, socket.getInterfaceAddress());
    // A TTL of 0 overrides any TTL in the records and tells listeners to drop them. The goodbye
    // also leaves out the cache-flush bit.
    return sendMdnsAnnouncement (socket, buffer, capacity, set.ptr(), set.afterPtr(),
                                 goodbye ? dns::classIn : dns::classInTopBit, goodbye ? 0 : announcedTtl);
}
} // namespace korvid
