/*
 * Reads and writes multicast DNS messages in caller-supplied buffers, without allocating. Incoming
 * packets are walked in order, questions and then three record sections, and each entry goes to a
 * callback as offsets into the packet. Outgoing messages are built front to back: header, optional
 * question, then record lists, with one NameTable per message remembering where labels were
 * written so later names can point back to them. Writers return the next free position, or null on
 * failure, and pass a null position along, so a chain of writes needs just one check at the end.
 */
#include "MdnsWire.h"

#include <cstring>

namespace korvid
{
namespace
{
/** A name walked in place: where it ends there (after the first pointer, or after its zero byte)
    and how much dotted text it made. */
struct NameWalk
{
    bool ok = false;
    std::size_t end = 0;
    std::size_t length = 0;
};

/** Appends c to out while there is room; counts what went in. */
struct TextOut
{
    char* out;
    std::size_t capacity;
    std::size_t length = 0;

    void put (char c) noexcept
    {
        if (length < capacity)
            out[length++] = c;
    }
};

// Follows a name through its compression pointers, writing dotted text with "." and "\" inside
// labels escaped. Text beyond capacity is dropped without failing the walk, and a null buffer just
// finds where the name ends. A malformed name returns the default result with ok false.
NameWalk walkName (const std::uint8_t* message, std::size_t size, std::size_t start, char* buffer,
                   std::size_t capacity) noexcept
{
    TextOut text{ buffer, buffer != nullptr ? capacity : 0 };
    std::size_t position = start;
    std::size_t afterFirstPointer = 0;
    int hops = 0, labels = 0;

    for (;;)
    {
        if (position >= size)
            return {};

        const std::uint8_t length = message[position];

        if (length >= 0xc0)
        {
            // The hop limit is what ends a chain of pointers that loops, as pointers may lead to
            // any offset in the message, forwards included.
            if (size - position < 2 || ++hops > dns::maxPointerHops)
                return {};

            // The low six bits of the first byte and the whole second byte make a 14-bit offset:
            // 0xc0 0x0c leads to 12.
            const std::size_t target = ((std::size_t) (length & 0x3f) << 8) | message[position + 1];

            if (target >= size)
                return {};

            // What follows the name in the packet starts after the first pointer, wherever later
            // hops lead. Zero can stand for "no pointer yet" because position + 2 is at least 2.
            if (afterFirstPointer == 0)
                afterFirstPointer = position + 2;

            position = target;
            continue;
        }

        if (length > dns::maxLabelBytes) // the reserved label types
            return {};

        if (length == 0)
            return { true, afterFirstPointer != 0 ? afterFirstPointer : position + 1, text.length };

        // position is below size here, so the subtraction cannot wrap. It leaves the number of
        // bytes after the length byte.
        if (++labels > dns::maxLabels || length > size - position - 1)
            return {};

        for (std::size_t i = 1; i <= length; ++i)
        {
            const char c = (char) message[position + i];

            if (c == '.' || c == '\\')
                text.put ('\\');

            text.put (c);
        }

        text.put ('.');
        position += 1u + length;
    }
}

/** Whether text ends in a "." that separates labels, not an escaped one. */
bool endsWithSeparator (std::string_view text) noexcept
{
    if (text.empty() || text.back() != '.')
        return false;

    std::size_t backslashes = 0;

    for (std::size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i)
        ++backslashes;

    // Backslashes pair up from the left, so an even run leaves the dot unescaped: "a\." ends in a
    // literal dot, while "a\\." ends in a separator.
    return backslashes % 2 == 0;
}

/** A name's wire form decoded from dotted text, with where each label starts in it. */
struct WireName
{
    std::uint8_t bytes[dns::maxNameBytes];
    std::size_t size = 0; // the final zero included
    // Each accepted label takes at least two bytes, its length and one character, so half the
    // name's size is enough entries.
    std::uint8_t labelStarts[dns::maxNameBytes / 2];
    int labels = 0;

    // Writes each label's length in front of its bytes: "ab.local." becomes 2 a b 5 l o c a l 0,
    // ten bytes with labels starting at 0 and 3. The last dot is optional, and "." or empty text
    // gives the root name, a single zero. False means that the text is no valid name or is too
    // long, and the contents are then unusable.
    bool decode (std::string_view text) noexcept
    {
        if (endsWithSeparator (text))
            text.remove_suffix (1);

        size = 0;
        labels = 0;

        if (text.empty())
            return finish();

        std::size_t i = 0;

        for (;;)
        {
            // The extra 1 in this check and the one in the inner loop keeps a byte free for the
            // zero that finish() appends without a check.
            if (size + 1 >= dns::maxNameBytes)
                return false;

            // The length byte is reserved now and filled in once the label's end is known.
            const std::size_t lengthAt = size++;
            labelStarts[labels++] = (std::uint8_t) lengthAt;
            std::size_t length = 0;

            for (; i < text.size() && text[i] != '.'; ++i)
            {
                char c = text[i];

                if (c == '\\')
                {
                    // Only the two escapes that walkName produces are accepted; anything else
                    // after a backslash fails the name.
                    if (i + 1 >= text.size() || (text[i + 1] != '.' && text[i + 1] != '\\'))
                        return false;

                    c = text[++i];
                }

                if (++length > dns::maxLabelBytes || size + 1 >= dns::maxNameBytes)
                    return false;

                bytes[size++] = (std::uint8_t) c;
            }

            // An empty label would be written as a zero byte and end the name early, so "a..b" and
            // a leading dot are refused.
            if (length == 0)
                return false;

            bytes[lengthAt] = (std::uint8_t) length;

            if (i >= text.size())
                return finish();

            ++i; // the dot
        }
    }

    bool finish() noexcept
    {
        bytes[size++] = 0;
        return true;
    }
};

/** Whether the name written at offset in message (within the first limit bytes) is, label for
    label through its end, the wire name suffix. */
bool writtenNameEquals (const std::uint8_t* message, std::size_t limit, std::size_t offset,
                        const std::uint8_t* suffix) noexcept
{
    // Counts pointers as walkName does, so that a loop in the message cannot keep the comparison
    // going.
    int hops = 0;

    for (;;)
    {
        if (offset >= limit)
            return false;

        const std::uint8_t length = message[offset];

        if (length >= 0xc0)
        {
            if (limit - offset < 2 || ++hops > dns::maxPointerHops)
                return false;

            offset = ((std::size_t) (length & 0x3f) << 8) | message[offset + 1];
            continue;
        }

        // suffix holds plain labels of at most 63 bytes, so a reserved length byte in the message
        // can never match it. Once the lengths agree, the limit check covers the label's bytes.
        if (length != *suffix || length > limit - offset - 1)
            return false;

        if (length == 0)
            return true;

        if (std::memcmp (message + offset + 1, suffix + 1, length) != 0)
            return false;

        offset += 1u + length;
        suffix += 1u + length;
    }
}

// Tests whether bytes more can be written at position. It compares against the room left instead
// of adding to position, which could overflow.
bool fits (const std::uint8_t* message, std::size_t capacity, const std::uint8_t* position, std::size_t bytes) noexcept
{
    return position >= message && (std::size_t) (position - message) <= capacity &&
           bytes <= capacity - (std::size_t) (position - message);
}

// Folds A to Z only, independent of locale, as DNS name comparison does; other bytes must match
// exactly.
bool asciiEqualIgnoringCase (const char* a, std::size_t length, std::string_view b) noexcept
{
    if (length != b.size())
        return false;

    for (std::size_t i = 0; i < length; ++i)
    {
        auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };

        if (lower (a[i]) != lower (b[i]))
            return false;
    }

    return true;
}

struct Header
{
    std::uint16_t id = 0, flags = 0, questions = 0, answers = 0, authority = 0, additional = 0;

    void write (std::uint8_t* p) const noexcept
    {
        // The order is that of the DNS header; each field takes two bytes, twelve in all. The
        // caller must have made sure that they fit.
        const std::uint16_t fields[] = { id, flags, questions, answers, authority, additional };

        for (const auto v : fields)
        {
            writeU16 (p, v);
            p += 2;
        }
    }
};

// The response bit 0x8000 together with the authoritative bit 0x0400.
constexpr std::uint16_t authoritativeResponse = 0x8400;
constexpr std::uint32_t directAnswerTtl = 10;

/** The number of records a list makes on the wire: the non-TXT ones and one for all the TXT. */
std::uint16_t wireCount (DnsRecords list) noexcept
{
    int count = 0;
    bool txt = false;

    for (int i = 0; i < list.count; ++i)
    {
        if (list.records[i].type == dns::typeTxt)
            txt = true;
        else
            ++count;
    }

    return (std::uint16_t) (count + (txt ? 1 : 0));
}

// A given TTL of 0 always wins, which turns any list into a goodbye. Otherwise the record's own
// TTL wins when it has one: own 60 with given 120 is 60, own 0 with given 120 is 120.
std::uint32_t resolvedTtl (std::uint32_t own, std::uint32_t given) noexcept
{
    return own == 0 || given == 0 ? given : own;
}

std::uint16_t resolvedClass (std::uint16_t own, std::uint16_t given) noexcept
{
    // The mask lets through just class IN and the top bit, whichever side the class came from.
    return (std::uint16_t) ((own != 0 ? own : given) & dns::classInTopBit);
}

/** How a list's records get their class and TTL in one message. */
struct RecordRules
{
    std::uint16_t rrClass;
    std::uint32_t ttl;
    bool ownTtlWins;     // the record's TTL when it has one, else ttl
    bool plainPtr;       // no cache-flush bit on a PTR
    bool classOverrides; // rrClass whatever the record says
};

/** All TXT entries of records as one record; overriding: rrClass and ttl whatever the first entry says. */
std::uint8_t* writeTxtGroup (std::uint8_t* message, std::size_t capacity, std::uint8_t* position,
                             const DnsRecordSpec* records, int count, std::uint16_t rrClass, std::uint32_t ttl,
                             bool overriding, NameTable& table) noexcept
{
    // The first TXT entry supplies the name for the whole record, and its class and TTL too unless
    // overridden; those of later entries are ignored.
    const DnsRecordSpec* first = nullptr;

    for (int i = 0; i < count && first == nullptr; ++i)
        if (records[i].type == dns::typeTxt)
            first = records + i;

    if (first == nullptr || position == nullptr)
        return position;

    position = writeDnsName (message, capacity, position, first->name, table);

    // Ten bytes of fixed fields follow the name: type 2, class 2, TTL 4 and data length 2.
    if (position == nullptr || ! fits (message, capacity, position, 10))
        return nullptr;

    const std::uint32_t recordTtl = overriding ? ttl : resolvedTtl (first->ttl, ttl);
    writeU16 (position, dns::typeTxt);
    writeU16 (position + 2, overriding ? rrClass : resolvedClass (first->rrClass, rrClass));
    writeU16 (position + 4, (std::uint16_t) (recordTtl >> 16));
    writeU16 (position + 6, (std::uint16_t) recordTtl);
    std::uint8_t* length = position + 8;
    std::uint8_t* data = position + 10;
    std::uint8_t* end = data;

    for (int i = 0; i < count; ++i)
    {
        const auto& entry = records[i];

        if (entry.type != dns::typeTxt)
            continue;

        // The one-byte length in front of an entry counts key, "=" and value, so the limit is 255.
        // "ver=1" counts 5 and takes 6 bytes in the message.
        const std::size_t bytes = entry.key.size() + 1 + entry.value.size();

        if (bytes > 255 || ! fits (message, capacity, end, 1 + bytes))
            return nullptr;

        *end++ = (std::uint8_t) bytes;
        std::memcpy (end, entry.key.data(), entry.key.size());
        end += entry.key.size();
        *end++ = '=';
        std::memcpy (end, entry.value.data(), entry.value.size());
        end += entry.value.size();
    }

    if ((std::size_t) (end - data) > 0xffff)
        return nullptr;

    // The data length is known only now, after all entries are written, so it goes back into the
    // slot kept for it.
    writeU16 (length, (std::uint16_t) (end - data));
    return end;
}

// Writes the non-TXT records in list order and then the merged TXT record last, wherever its
// entries stood in the list. A failure stops the loop and is returned as null.
std::uint8_t* writeList (std::uint8_t* message, std::size_t capacity, std::uint8_t* position, DnsRecords list,
                         const RecordRules& rules, NameTable& table) noexcept
{
    for (int i = 0; i < list.count && position != nullptr; ++i)
    {
        // A copy, so that settling the class and TTL leaves the caller's records as they were.
        auto record = list.records[i];

        if (record.type == dns::typeTxt)
            continue;

        record.rrClass = rules.classOverrides ? rules.rrClass : resolvedClass (record.rrClass, rules.rrClass);
        // The two branches differ only when rules.ttl is 0: a record with TTL 60 keeps 60 under
        // ownTtlWins and otherwise gets 0.
        record.ttl = rules.ownTtlWins && record.ttl != 0 ? record.ttl : resolvedTtl (record.ttl, rules.ttl);

        if (rules.plainPtr && record.type == dns::typePtr)
            record.rrClass = (std::uint16_t) (record.rrClass & ~dns::classTopBit);

        position = writeDnsRecord (message, capacity, position, record, table);
    }

    return writeTxtGroup (message, capacity, position, list.records, list.count, rules.rrClass, rules.ttl,
                          rules.classOverrides, table);
}

int lengthOrFail (const std::uint8_t* buffer, const std::uint8_t* end) noexcept
{
    return end == nullptr ? -1 : (int) (end - buffer);
}
} // namespace

// Remembers a label's offset as a target for later pointers. When the table is full the oldest
// entry is overwritten, which costs some compression but leaves the names correct.
void NameTable::add (std::size_t offset) noexcept
{
    if (offset >= 0x4000) // beyond what a pointer can reach
        return;

    offsets[(std::size_t) next] = (std::uint16_t) offset;
    next = (next + 1) % capacity;

    if (count < capacity)
        ++count;
}

std::size_t readDnsName (const std::uint8_t* message, std::size_t size, std::size_t& offset, char* buffer,
                         std::size_t capacity) noexcept
{
    const auto walk = walkName (message, size, offset, buffer, capacity);

    // Failure leaves offset where it was. The root name also returns 0 but moves offset, so a
    // caller that must tell them apart has to look at offset.
    if (! walk.ok)
        return 0;

    offset = walk.end;
    return walk.length;
}

// Writes a name label by label, replacing the longest tail already in the message with a two-byte
// pointer. With "_korvid._udp.local." at offset 12, "Studio._korvid._udp.local." takes 7 bytes for
// its first label and then 0xc0 0x0c, 9 in all. On null, part of the name may be in the buffer and
// the table, so the message must be abandoned.
std::uint8_t* writeDnsName (std::uint8_t* message, std::size_t capacity, std::uint8_t* position, std::string_view text,
                            NameTable& table) noexcept
{
    WireName name;

    if (position == nullptr || ! name.decode (text))
        return nullptr;

    // Starting at the first label means that the longest tail is tried first, and a match ends the
    // name.
    for (int i = 0; i < name.labels; ++i)
    {
        const std::uint8_t* suffix = name.bytes + name.labelStarts[i];
        const auto written = (std::size_t) (position - message);

        for (int t = 0; t < table.count; ++t)
        {
            const auto earlier = table.offsets[(std::size_t) t];

            // Limiting the comparison to the bytes written so far keeps old buffer contents out.
            // This name's own labels are in the table too, but they reach the limit before a zero
            // byte and so cannot match.
            if (writtenNameEquals (message, written, earlier, suffix))
            {
                if (! fits (message, capacity, position, 2))
                    return nullptr;

                writeU16 (position, (std::uint16_t) (0xc000 | earlier));
                return position + 2;
            }
        }

        const std::size_t labelBytes = 1u + suffix[0];

        if (! fits (message, capacity, position, labelBytes))
            return nullptr;

        std::memcpy (position, suffix, labelBytes);
        // Each label start is recorded, not just the name's, so that later names can share a
        // shorter tail such as "local.".
        table.add (written);
        position += labelBytes;
    }

    if (! fits (message, capacity, position, 1))
        return nullptr;

    *position++ = 0;
    return position;
}

namespace
{
struct RecordsParsed
{
    int handed = 0;
    bool stopped = false; // by the callback, or at something malformed
};

// Hands count records to the callback one by one. A count larger than what the packet holds ends
// as malformed at the point where the bytes run out, with the records before it already handed
// over.
RecordsParsed parseRecords (const std::uint8_t* message, std::size_t size, std::size_t& offset, int kind,
                            std::uint16_t queryId, int count, const UdpEndpoint& from, MdnsEntryCallback callback,
                            void* user) noexcept
{
    RecordsParsed result;

    for (int i = 0; i < count; ++i)
    {
        const auto name = walkName (message, size, offset, nullptr, 0);

        // A successful walk ends at or before size, so the subtraction cannot wrap, and ten
        // remaining bytes keep dataOffset within the packet too.
        if (! name.ok || size - name.end < 10)
            return { result.handed, true };

        const std::uint8_t* fixed = message + name.end;
        const std::size_t dataOffset = name.end + 10;
        const std::size_t dataLength = readU16 (fixed + 8);

        // A record whose data runs past the end is not followed, nor anything after it.
        if (dataLength > size - dataOffset)
            return { result.handed, true };

        MdnsEntry entry;
        entry.message = message;
        entry.size = size;
        entry.from = from;
        entry.kind = kind;
        entry.queryId = queryId;
        entry.type = readU16 (fixed);
        entry.rrClass = readU16 (fixed + 2);
        entry.ttl = readU32 (fixed + 4);
        entry.nameOffset = offset;
        entry.nameLength = name.end - offset;
        entry.dataOffset = dataOffset;
        entry.dataLength = dataLength;

        // offset moves on before the callback runs, so it is past this record even when the
        // callback stops the parse. After a malformed record it still points at that record's
        // start.
        offset = dataOffset + dataLength;
        ++result.handed;

        if (callback != nullptr && callback (entry, user) != 0)
            return { result.handed, true };
    }

    return result;
}
} // namespace

int parseDnsRecords (const std::uint8_t* message, std::size_t size, std::size_t& offset, int kind,
                     std::uint16_t queryId, int count, const UdpEndpoint& from, MdnsEntryCallback callback,
                     void* user) noexcept
{
    return parseRecords (message, size, offset, kind, queryId, count, from, callback, user).handed;
}

int parseMdnsPacket (const std::uint8_t* message, std::size_t size, const UdpEndpoint& from, MdnsEntryCallback callback,
                     void* user) noexcept
{
    if (message == nullptr || size < dns::headerSize)
        return 0;

    // Twelve bytes of header are known to be there, which covers the id, the flags and the four
    // counts.
    const std::uint16_t id = readU16 (message);
    const std::uint16_t flags = readU16 (message + 2);
    const int counts[] = { readU16 (message + 4), readU16 (message + 6), readU16 (message + 8),
                           readU16 (message + 10) };

    std::size_t offset = dns::headerSize;
    int handed = 0;

    for (int q = 0; q < counts[0]; ++q)
    {
        // One byte more than the enumeration name, so that a longer name never reads as it.
        char name[dns::serviceEnumerationName.size() + 1];
        const auto walk = walkName (message, size, offset, name, sizeof (name));

        // Past a question that cannot be read, nothing else can be found.
        if (! walk.ok || size - walk.end < 4)
            return handed;

        const std::uint16_t type = readU16 (message + walk.end);
        const std::uint16_t rrClass = readU16 (message + walk.end + 2);
        const std::size_t nameOffset = offset;
        offset = walk.end + 4;

        // The top bit asks for a direct reply and is no part of the class. Any class but IN or ANY
        // ends the whole parse, records included.
        const auto plainClass = rrClass & ~dns::classTopBit;

        if (plainClass != dns::classIn && plainClass != dns::classAny)
            return handed;

        const bool enumeration = asciiEqualIgnoringCase (name, walk.length, dns::serviceEnumerationName);

        // An enumeration question in a message with nonzero flags, such as a response, is passed
        // over without being counted; offset already points beyond it.
        if (enumeration && flags != 0)
            continue;

        MdnsEntry entry;
        entry.message = message;
        entry.size = size;
        entry.from = from;
        entry.kind = MdnsEntry::question;
        entry.queryId = id;
        entry.type = type;
        entry.rrClass = rrClass;
        // A question has no data, so the data range repeats the name's range.
        entry.nameOffset = entry.dataOffset = nameOffset;
        entry.nameLength = entry.dataLength = walk.end - nameOffset;
        ++handed;

        if (callback != nullptr && callback (entry, user) != 0)
            return handed;
    }

    // section serves both as the index into counts and as the entry's kind: 1 answers, 2
    // authority, 3 additional.
    for (int section = 1; section <= 3; ++section)
    {
        const auto parsed = parseRecords (message, size, offset, section, id, counts[section], from, callback, user);
        handed += parsed.handed;

        if (parsed.stopped)
            break;
    }

    return handed;
}

// Reads one datagram and parses it. Entries point into buffer, so a callback must copy whatever it
// wants to keep beyond the next read. Nothing received and a failed receive both give 0.
int readMdnsPacket (MulticastSocket& socket, std::uint8_t* buffer, std::size_t capacity, MdnsEntryCallback callback,
                    void* user) noexcept
{
    UdpEndpoint from;
    const int received = socket.receive (buffer, capacity, from);

    if (received <= 0)
        return 0;

    return parseMdnsPacket (buffer, (std::size_t) received, from, callback, user);
}

std::uint8_t* writeDnsRecord (std::uint8_t* message, std::size_t capacity, std::uint8_t* position,
                              const DnsRecordSpec& record, NameTable& table) noexcept
{
    // TXT entries are left to writeTxtGroup, which needs to see all of them together; position
    // comes back unchanged.
    if (record.type == dns::typeTxt)
        return position;

    position = writeDnsName (message, capacity, position, record.name, table);

    if (position == nullptr || ! fits (message, capacity, position, 10))
        return nullptr;

    writeU16 (position, record.type);
    writeU16 (position + 2, record.rrClass);
    writeU16 (position + 4, (std::uint16_t) (record.ttl >> 16));
    writeU16 (position + 6, (std::uint16_t) record.ttl);
    std::uint8_t* length = position + 8;
    std::uint8_t* data = position + 10;
    std::uint8_t* end = data;

    switch (record.type)
    {
        case dns::typeA:
            if (! fits (message, capacity, data, 4))
                return nullptr;

            writeU16 (data, (std::uint16_t) (record.ipv4 >> 16));
            writeU16 (data + 2, (std::uint16_t) record.ipv4);
            end = data + 4;
            break;

        case dns::typePtr:
            end = writeDnsName (message, capacity, data, record.target, table);
            break;

        case dns::typeAaaa:
            if (! fits (message, capacity, data, record.ipv6.size()))
                return nullptr;

            std::memcpy (data, record.ipv6.data(), record.ipv6.size());
            end = data + record.ipv6.size();
            break;

        case dns::typeSrv:
            if (! fits (message, capacity, data, 6))
                return nullptr;

            writeU16 (data, record.priority);
            writeU16 (data + 2, record.weight);
            writeU16 (data + 4, record.port);
            // The target follows the six bytes of priority, weight and port. It may shrink to a
            // pointer, in which case the data length is 8.
            end = writeDnsName (message, capacity, data + 6, record.target, table);
            break;

        // Other types are written with a data length of 0.
        default:
            break;
    }

    if (end == nullptr)
        return nullptr;

    writeU16 (length, (std::uint16_t) (end - data));
    return end;
}

std::uint8_t* writeTxtRecord (std::uint8_t* message, std::size_t capacity, std::uint8_t* position,
                              const DnsRecordSpec* records, int count, std::uint16_t rrClass, std::uint32_t ttl,
                              NameTable& table) noexcept
{
    return writeTxtGroup (message, capacity, position, records, count, rrClass, ttl, false, table);
}

int buildMdnsAnnouncement (std::uint8_t* buffer, std::size_t capacity, DnsRecords answers, DnsRecords additional,
                           std::uint16_t rrClass, std::uint32_t ttl) noexcept
{
    // The header is written without a fits check, so the size is tested first.
    if (buffer == nullptr || capacity < dns::minSendBuffer)
        return -1;

    Header header;
    header.flags = authoritativeResponse;
    header.answers = wireCount (answers);
    header.additional = wireCount (additional);
    header.write (buffer);

    // One table serves both lists, since pointers count from the start of the message. The
    // additional records can then point to names in the answers.
    NameTable table;
    const RecordRules rules{ rrClass, ttl, false, true, false };
    auto* end = writeList (buffer, capacity, buffer + dns::headerSize, answers, rules, table);
    end = writeList (buffer, capacity, end, additional, rules, table);
    return lengthOrFail (buffer, end);
}

int buildMdnsAnswerUnicast (std::uint8_t* buffer, std::size_t capacity, std::uint16_t queryId,
                            std::uint16_t questionType, std::string_view questionName, DnsRecords answers,
                            DnsRecords additional) noexcept
{
    if (buffer == nullptr || capacity < dns::minSendBuffer)
        return -1;

    Header header;
    header.id = queryId;
    header.flags = authoritativeResponse;
    header.questions = 1;
    header.answers = wireCount (answers);
    header.additional = wireCount (additional);
    header.write (buffer);

    NameTable table;
    // The echoed question enters the table first, at offset 12, so an answer with the same name
    // needs just the pointer 0xc0 0x0c.
    auto* end = writeDnsName (buffer, capacity, buffer + dns::headerSize, questionName, table);

    if (end == nullptr || ! fits (buffer, capacity, end, 4))
        return -1;

    writeU16 (end, questionType);
    // The question goes back with class IN and the direct-reply bit set, while the records below
    // are forced to plain class IN.
    writeU16 (end + 2, dns::classInTopBit);
    end += 4;

    end = writeList (buffer, capacity, end, answers, { dns::classIn, directAnswerTtl, false, false, true }, table);
    end = writeList (buffer, capacity, end, additional, { dns::classIn, directAnswerTtl, true, false, true }, table);
    return lengthOrFail (buffer, end);
}

int sendMdnsMulticast (MulticastSocket& socket, const std::uint8_t* data, std::size_t length) noexcept
{
    return socket.sendToGroup (data, length) ? 0 : -1;
}

int sendMdnsAnnouncement (MulticastSocket& socket, std::uint8_t* buffer, std::size_t capacity, DnsRecords answers,
                          DnsRecords additional, std::uint16_t rrClass, std::uint32_t ttl) noexcept
{
    const int length = buildMdnsAnnouncement (buffer, capacity, answers, additional, rrClass, ttl);
    return length < 0 ? -1 : sendMdnsMulticast (socket, buffer, (std::size_t) length);
}

int sendMdnsAnswerUnicast (MulticastSocket& socket, const UdpEndpoint& to, std::uint8_t* buffer, std::size_t capacity,
                           std::uint16_t queryId, std::uint16_t questionType, std::string_view questionName,
                           DnsRecords answers, DnsRecords additional) noexcept
{
    const int length =
        buildMdnsAnswerUnicast (buffer, capacity, queryId, questionType, questionName, answers, additional);
    // A failed build skips the send, and either failure gives -1.
    return length >= 0 && socket.send (to, buffer, (std::size_t) length) ? 0 : -1;
}
} // namespace korvid
