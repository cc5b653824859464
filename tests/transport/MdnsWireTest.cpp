// The mDNS wire helpers on byte fixtures: names read and written with compression and their limits,
// records parsed and written, the messages a responder sends (checked by dnspython as well), every
// writer at every short capacity, and no allocation anywhere.

#include "transport/MdnsWire.h"
#include "transport/DnsSdNames.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Hex.h"
#include "tests/support/NetworkNamespaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvid;
using korvid::test::fromHex;
using korvid::test::toHex;

namespace
{
using Bytes = std::vector<std::uint8_t>;

/** "\x03abc" for "abc": a label as its wire bytes. */
std::string label (const std::string& text)
{
    // The length byte goes in unchecked, so text must be at most 63 bytes: 64 would give 0x40,
    // whose top two bits no longer mark a plain label.
    return std::string (1, (char) text.size()) + text;
}

Bytes bytesOf (const std::string& s)
{
    return Bytes (s.begin(), s.end());
}

// What one read gave: the text, empty when the name was malformed, and where the offset stood
// afterwards.
struct NameRead
{
    std::string text;
    std::size_t offset;
};

// The offset is this function's own copy, which readDnsName moves, so the caller's stays as it
// was. The string is built from the returned length and doesn't count on a terminating zero.
NameRead read (const Bytes& m, std::size_t offset)
{
    char text[256];
    const auto length = readDnsName (m.data(), m.size(), offset, text, sizeof (text));
    return { std::string (text, length), offset };
}

std::string repeated (const std::string& s, int times)
{
    std::string all;

    for (int i = 0; i < times; ++i)
        all += s;

    return all;
}

/** count labels "a", as wire bytes from offset 0. */
Bytes labels (int count)
{
    // A label "a" takes two bytes, so 64 of them and the zero byte make 129, the end offset the
    // reading test expects.
    std::string s;

    for (int i = 0; i < count; ++i)
        s += label ("a");

    return bytesOf (s + std::string (1, '\0'));
}

/** A message whose name at 0 is a chain of hops pointers ending at a one-label name. */
Bytes pointerChain (int hops)
{
    Bytes m;

    for (int i = 0; i < hops; ++i)
    {
        // Pointer i sits at offset 2i and points to the next at 2(i + 1). With 16 hops the last
        // one, at 30, points to 32, where the label "x" begins. The top two bits, 0xc0, mark a
        // pointer and the other 14 hold the offset.
        const int next = 2 * (i + 1);
        m.push_back ((std::uint8_t) (0xc0 | (next >> 8)));
        m.push_back ((std::uint8_t) next);
    }

    const auto end = bytesOf (label ("x") + std::string (1, '\0'));
    m.insert (m.end(), end.begin(), end.end());
    return m;
}

// The names share one table and one message, which is what lets a later name point into an earlier
// one. The message starts at offset 0, so a pointer in the expected hex reads directly as a
// position: c008 is byte 8. A null from the last write comes back as the text "null".
std::string written (const std::vector<std::string>& names)
{
    std::uint8_t message[512] = {};
    NameTable table;
    std::uint8_t* p = message;

    for (const auto& name : names)
        p = writeDnsName (message, sizeof (message), p, name, table);

    return p == nullptr ? "null" : toHex (message, (std::size_t) (p - message));
}

/** The records of one advertised service, as the responder builds them. */
struct ServiceFixture
{
    std::string service = "_korvid._udp.local.", instance = "mix v2\\.1._korvid._udp.local.", host = "studio.local.";
    DnsRecordSpec records[7];

    // The order matters to the tests, which use indexes: 0 is PTR, 1 SRV, 2 A and 3 to 6 TXT.
    ServiceFixture()
    {
        records[0] = { service, dns::typePtr, instance };
        records[1] = { instance, dns::typeSrv, host, 0, 0, 47000 };
        records[2] = { host, dns::typeA };
        records[2].ipv4 = 0xc0000201;
        const char* txt[4][2] = { { "ver", "1" }, { "ch", "2" }, { "fmt", "f32" }, { "sr", "48000" } };

        // Each key and value is a spec of its own, but the four share a name and type and go out
        // as one TXT record with four strings. So the six specs of rest() make three additional
        // records.
        for (int i = 0; i < 4; ++i)
        {
            records[3 + i].name = instance;
            records[3 + i].type = dns::typeTxt;
            records[3 + i].key = txt[i][0];
            records[3 + i].value = txt[i][1];
        }
    }

    DnsRecords ptr() const { return { records, 1 }; }
    DnsRecords rest() const { return { records + 1, 6 }; }
};

// A writer's -1 becomes an empty vector, which the tests check for. The bytes are copied, so the
// buffer can be used again for the next message.
Bytes built (int length, const std::uint8_t* buffer)
{
    return length < 0 ? Bytes() : Bytes (buffer, buffer + length);
}

// Gathers what a parse hands over. The default stopAfter of -1 equals no size, so the parse runs
// to its end; a positive number stops it at that entry.
struct Collected
{
    std::vector<MdnsEntry> entries;
    int stopAfter = -1;

    // Static, since the parser takes a plain function and passes the object back through user. A
    // result other than 0 ends the parse.
    static int collect (const MdnsEntry& e, void* user)
    {
        auto& self = *static_cast<Collected*> (user);
        self.entries.push_back (e);
        return (int) self.entries.size() == self.stopAfter ? 1 : 0;
    }
};
} // namespace

TEST (MdnsNames, ReadsNamesWithinTheirLimits)
{
    struct Case
    {
        const char* what;
        Bytes message;
        std::size_t offset;
        std::string text;   // empty: malformed
        std::size_t endsAt; // offset afterwards
    };

    // These are 1 + 3 + 1 + 5 + 1 = 11 bytes with "local" starting at 4. The name added to pointed
    // starts at 11 and takes four bytes for "xyz" and two for the pointer, so reading must end at
    // 17, after the pointer and not after its target.
    const auto plain = bytesOf (label ("abc") + label ("local") + std::string (1, '\0'));
    auto pointed = plain;
    pointed.push_back (0x03);
    pointed.insert (pointed.end(), { 'x', 'y', 'z', 0xc0, 0x04 }); // "xyz" then "local" at 4

    // In text a dot separates labels, so a dot or backslash within a label is read with a
    // backslash in front. The name is 4 + 4 + 1 = 9 bytes long.
    auto dotted = bytesOf (label ("a.b") + label ("c\\d") + std::string (1, '\0'));
    // The byte 0x40 has the top bits 01, neither a label nor a pointer. The 64 bytes behind it
    // make sure the name is refused for its type and not for running out of data.
    auto reserved = bytesOf (std::string (1, '\x40') + std::string (64, 'a') + std::string (1, '\0'));

    // The limits come in pairs, the last value that passes and the first that fails: 64 and 65
    // labels, 16 and 17 hops. The hop limit also ends the pointer to itself, which would otherwise
    // loop. A chain of pointers ends at 2, since the name itself takes just the first pointer.
    const Case cases[] = {
        { "labels to the zero byte", plain, 0, "abc.local.", 11 },
        { "a label, then a pointer to an earlier name's tail", pointed, 11, "xyz.local.", 17 },
        { "a dot and a backslash inside labels", dotted, 0, "a\\.b.c\\\\d.", 9 },
        { "64 labels", labels (64), 0, repeated ("a.", 64), 129 },
        { "65 labels", labels (65), 0, "", 0 },
        { "16 pointer hops", pointerChain (16), 0, "x.", 2 },
        { "17 pointer hops", pointerChain (17), 0, "", 0 },
        { "a pointer to itself", fromHex ("c000"), 0, "", 0 },
        { "a pointer whose second byte is past the end", fromHex ("03616263c0"), 4, "", 4 },
        { "a pointer whose target is past the end", fromHex ("c005"), 0, "", 0 },
        { "a label crossing the end", fromHex ("0561626300"), 0, "", 0 },
        { "no zero byte", fromHex ("03616263"), 0, "", 0 },
        { "a label type that is reserved", reserved, 0, "", 0 },
    };

    for (const auto& c : cases)
    {
        const auto got = read (c.message, c.offset);
        EXPECT_EQ (got.text, c.text) << c.what;
        // A malformed name leaves the offset where it was, so a caller can't go on from the middle
        // of it.
        EXPECT_EQ (got.offset, c.text.empty() ? c.offset : c.endsAt) << c.what;
    }
}

TEST (MdnsNames, ReadingCutsTheTextAtTheCapacity)
{
    const auto m = bytesOf (label ("abc") + label ("local") + std::string (1, '\0'));
    std::size_t offset = 0;
    char text[5];
    // The text is cut to the five bytes that fit, with no room kept for a terminator, yet the
    // offset moves past the full 11 bytes. A caller with a small buffer can therefore still find
    // the fields that follow the name.
    ASSERT_EQ (readDnsName (m.data(), m.size(), offset, text, sizeof (text)), 5u);
    EXPECT_EQ (std::string (text, 5), "abc.l");
    EXPECT_EQ (offset, 11u);
}

TEST (MdnsNames, WritesNamesWithPointersToEarlierSuffixes)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        std::string hex;
    };

    // A pointer replaces a suffix that runs to the end of an earlier name. In the third case "_k"
    // takes 3 bytes and "_udp" 5, so "local" is at 8 and the pointer is c008. "a.b." can't point
    // at the start of "a.b.c.", as a reader would go on to "c".
    const Case cases[] = {
        { "one name, trailing dot or none",
          { "abc.local" },
          "03616263"
          "056c6f63616c"
          "00" },
        { "an instance after its service type: its label and a pointer",
          { "_k._udp.local.", "mix._k._udp.local." },
          "025f6b"
          "045f756470"
          "056c6f63616c"
          "00"
          "036d6978"
          "c000" },
        { "a host after the service type: its label and a pointer to \"local\"",
          { "_k._udp.local.", "studio.local." },
          "025f6b"
          "045f756470"
          "056c6f63616c"
          "00"
          "0673747564696f"
          "c008" },
        { "an earlier name's start but not its end: in full",
          { "a.b.c.", "a.b." },
          "0161"
          "0162"
          "0163"
          "00"
          "0161"
          "0162"
          "00" },
        { "the same name twice: one pointer",
          { "a.b.", "a.b." },
          "0161"
          "0162"
          "00"
          "c000" },
        { "a dot and a backslash inside a label",
          { "mix v2\\.1.a\\\\b." },
          "086d6978207632"
          "2e31"
          "03615c62"
          "00" },
        { "the root", { "" }, "00" },
        { "an empty label", { "a..b." }, "null" },
        { "an empty first label", { ".a." }, "null" },
        { "a label of 64 bytes", { std::string (64, 'x') + ".local." }, "null" },
        { "a backslash before another character", { "a\\b.local." }, "null" },
        { "a backslash at the end", { "a\\" }, "null" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (written (c.names), c.hex) << c.what;

    // 63 bytes is a label; a name beyond 255 bytes is refused.
    const std::string max (63, 'x');
    // On the wire three labels of 63 take 3 * 64 = 192 bytes, the label of 61 takes 62 and the
    // zero byte 1: 255, the longest allowed. With 62 in the last label it is 256 and refused.
    EXPECT_NE (written ({ max + ".local." }), "null");
    EXPECT_NE (written ({ max + "." + max + "." + max + "." + std::string (61, 'x') + "." }), "null");
    EXPECT_EQ (written ({ max + "." + max + "." + max + "." + std::string (62, 'x') + "." }), "null");
}

TEST (MdnsNames, TheTableKeepsTheSixteenMostRecentLabels)
{
    // Seventeen one-label names fill the table and push the first out: written again, "n0" is
    // spelled out, while "n16" still points back.
    std::vector<std::string> names;

    for (int i = 0; i <= 16; ++i)
        names.push_back ("n" + std::to_string (i) + ".");

    std::uint8_t message[512] = {};
    NameTable table;
    std::uint8_t* p = message;

    for (const auto& n : names)
        p = writeDnsName (message, sizeof (message), p, n, table);

    // The table is a ring: n0 to n15 fill slots 0 to 15 and n16 takes slot 0, so the count stays
    // at 16 and the next slot is 1.
    EXPECT_EQ (table.count, 16);
    EXPECT_EQ (table.next, 1);

    // A length byte, two characters and the zero byte make 4. This write takes slot 1 and so
    // pushes out n1, leaving n16 in slot 0 for the check below.
    auto* again = writeDnsName (message, sizeof (message), p, "n0.", table);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again - p, 4) << "n0 in full";

    auto* recent = writeDnsName (message, sizeof (message), again, "n16.", table);
    ASSERT_NE (recent, nullptr);
    EXPECT_EQ (recent - again, 2) << "a pointer to n16";
}

TEST (MdnsNames, StudioNamesBecomeOneLabel)
{
    // A dot in a studio name must be escaped, or the writer would split "mix v2.1" into two
    // labels. displayName undoes the escape and drops the service type.
    EXPECT_EQ (dnssd::instanceName ("mix v2.1"), "mix v2\\.1._korvid._udp.local.");
    EXPECT_EQ (dnssd::instanceName ("a\\b"), "a\\\\b._korvid._udp.local.");
    EXPECT_EQ (dnssd::displayName ("mix v2\\.1._korvid._udp.local."), "mix v2.1");
    EXPECT_EQ (dnssd::displayName ("a\\\\b._korvid._udp.local."), "a\\b");
    EXPECT_EQ (dnssd::displayName ("_korvid._udp.local."), "_korvid._udp.local.") << "no label in front";

    // Cut to 63 bytes at a character boundary, then trimmed.
    const auto e40 = repeated ("\xc3\xa9", 40);

    // Forty two-byte characters are 80 bytes. A cut at 63 would split the 32nd, so 31 whole ones,
    // 62 bytes, remain.
    EXPECT_EQ (dnssd::instanceLabel (e40), e40.substr (0, 62));
    EXPECT_EQ (dnssd::instanceLabel (std::string (64, 'x')), std::string (63, 'x'));
    // The text is 64 bytes; the cut to 63 drops the "y" and leaves a space at the end. Trimming
    // has to come after the cut to remove it.
    EXPECT_EQ (dnssd::instanceLabel (std::string (62, 'x') + " y"), std::string (62, 'x'));
    EXPECT_EQ (dnssd::instanceLabel ("  mix  "), "mix");
}

TEST (MdnsRecords, ParsingStopsAtARecordThatRunsPastTheEnd)
{
    // Two A records; the second says it has 9 bytes of data but 4 follow.
    const auto m = fromHex ("000084000000000200000000"
                            "0161"
                            "00"
                            "0001"
                            "0001"
                            "0000003c"
                            "0004"
                            "c0000201"
                            "0162"
                            "00"
                            "0001"
                            "0001"
                            "0000003c"
                            "0009"
                            "c0000202");
    Collected got;
    std::size_t offset = dns::headerSize;
    // The result counts the entries handed over, not those announced: 1 of 2.
    EXPECT_EQ (parseDnsRecords (m.data(), m.size(), offset, 1, 0, 2, {}, Collected::collect, &got), 1);
    ASSERT_EQ (got.entries.size(), 1u);
    EXPECT_EQ (got.entries[0].dataLength, 4u);
    // The first record is 3 bytes of name, 2 of type, 2 of class, 4 of TTL, 2 of length and 4 of
    // data, 17 in all. The offset stays at the start of the broken one.
    EXPECT_EQ (offset, dns::headerSize + 17) << "past the first record only";

    // A data length whose end would wrap past the end of memory is refused the same way.
    auto huge = m;
    // The last four bytes are the second record's data, so these two are its length field, which
    // becomes 0xffff, or 65535.
    huge[huge.size() - 6] = 0xff;
    huge[huge.size() - 5] = 0xff;
    Collected none;
    // The first parse moved the offset, so it has to go back to the first record.
    offset = dns::headerSize;
    EXPECT_EQ (parseDnsRecords (huge.data(), huge.size(), offset, 1, 0, 2, {}, Collected::collect, &none), 1);
}

TEST (MdnsRecords, APacketHandsOverItsEntriesSectionBySection)
{
    struct Case
    {
        const char* what;
        std::string hex;
        int handed;
    };

    const std::string enumQuestion = "095f7365727669636573075f646e732d7364045f756470056c6f63616c00"
                                     "000c"
                                     "0001";
    const std::string aRecord = "0161"
                                "00"
                                "0001"
                                "0001"
                                "0000003c"
                                "0004"
                                "c0000201";

    // The counts in the header claim more than some packets hold, so handed tells where the parse
    // gave up. A class it doesn't know ends the parse, and the valid question after it is lost
    // too: 0. A broken answer also keeps the authority and additional sections from being read: 1.
    // The last packet has 8 bytes, fewer than the 12 of a DNS header. The enumeration name in a
    // response is matched without regard to case, unlike the names a responder answers to.
    const Case cases[] = {
        { "a query for the enumeration name", "000000000001000000000000" + enumQuestion, 1 },
        { "the enumeration question in a response is skipped", "000084000001000000000000" + enumQuestion, 0 },
        { "the enumeration name in other case, in a response",
          "000084000001000000000000"
          "095F5345525649434553075f646e732d7364045f756470056c6f63616c00000c0001",
          0 },
        { "a question of class CH ends the parse",
          "000000000002000000000000"
          "0161000001"
          "0003"
          "0161000001"
          "0001",
          0 },
        { "QU and ANY classes are questions",
          "000000000002000000000000"
          "0161000001"
          "8001"
          "0161000001"
          "00ff",
          2 },
        { "answer, authority, additional", "000084000000000100010001" + aRecord + aRecord + aRecord, 3 },
        { "a broken answer: nothing after it", "000084000000000200010001" + aRecord + "01", 1 },
        { "a header alone", "0000840000000000", 0 },
    };

    for (const auto& c : cases)
    {
        const auto m = fromHex (c.hex);
        Collected got;
        EXPECT_EQ (parseMdnsPacket (m.data(), m.size(), {}, Collected::collect, &got), c.handed) << c.what;
        // The returned number and the calls made are checked separately, as a parser could count
        // an entry without handing it over.
        EXPECT_EQ ((int) got.entries.size(), c.handed) << c.what;
    }

    // The callback stops the parse: no entry after the one that said so.
    const auto m = fromHex ("000084000000000100010001" + aRecord + aRecord + aRecord);
    Collected first;
    first.stopAfter = 1;
    // The entry at which the callback stopped is counted, so the result is 1 and not 0.
    EXPECT_EQ (parseMdnsPacket (m.data(), m.size(), {}, Collected::collect, &first), 1);
    ASSERT_EQ (first.entries.size(), 1u);
    EXPECT_EQ (first.entries[0].kind, MdnsEntry::answer);
    EXPECT_EQ (first.entries[0].ttl, 60u);
    EXPECT_EQ (first.entries[0].type, dns::typeA);
}

TEST (MdnsMessages, AnAnnouncementCarriesTheRecordsDnspythonReads)
{
    const ServiceFixture s;
    std::uint8_t announcement[2048], goodbye[2048];
    // The class and TTL arguments make the difference between the two messages: the top bit and 60
    // announce, plain IN and 0 say goodbye.
    const auto a =
        built (buildMdnsAnnouncement (announcement, sizeof (announcement), s.ptr(), s.rest(), dns::classInTopBit, 60),
               announcement);
    const auto g =
        built (buildMdnsAnnouncement (goodbye, sizeof (goodbye), s.ptr(), s.rest(), dns::classIn, 0), goodbye);
    ASSERT_FALSE (a.empty());
    ASSERT_FALSE (g.empty());

    // One answer; SRV, A and one TXT record with four strings as additional records.
    EXPECT_EQ (toHex (a.data(), 12), "000084000000000100000003");

    const auto lines = korvid::test::decodeWithDnspython ({ a, g });
    // The class argument reaches the additional records alone: the PTR answer reads IN without
    // +flush even in the announcement, because the service name is shared by other instances and a
    // flush would drop theirs from caches.
    const juce::StringArray expected{
        "header 0 0x8400",
        "answer _korvid._udp.local. 60 IN PTR mix\\032v2\\.1._korvid._udp.local.",
        "additional mix\\032v2\\.1._korvid._udp.local. 60 IN+flush SRV 0 0 47000 studio.local.",
        "additional studio.local. 60 IN+flush A 192.0.2.1",
        "additional mix\\032v2\\.1._korvid._udp.local. 60 IN+flush TXT \"ver=1\" \"ch=2\" \"fmt=f32\" \"sr=48000\"",
        "end",
        "header 0 0x8400",
        "answer _korvid._udp.local. 0 IN PTR mix\\032v2\\.1._korvid._udp.local.",
        "additional mix\\032v2\\.1._korvid._udp.local. 0 IN SRV 0 0 47000 studio.local.",
        "additional studio.local. 0 IN A 192.0.2.1",
        "additional mix\\032v2\\.1._korvid._udp.local. 0 IN TXT \"ver=1\" \"ch=2\" \"fmt=f32\" \"sr=48000\"",
        "end",
    };
    EXPECT_EQ (lines.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST (MdnsMessages, RecordsWithTheirOwnTtlKeepItExceptInAGoodbye)
{
    ServiceFixture s;
    // The values in a spec win over the arguments of the call. Index 3 is the first of the four
    // TXT specs, and its TTL and class stand for the whole merged record: 4500 without the flush
    // bit, where the call says 60 with it.
    s.records[1].ttl = 120;
    s.records[3].ttl = 4500;
    s.records[3].rrClass = dns::classIn;
    std::uint8_t buffer[2048];
    const auto a =
        built (buildMdnsAnnouncement (buffer, sizeof (buffer), s.ptr(), s.rest(), dns::classInTopBit, 60), buffer);
    std::uint8_t goodbyeBuffer[2048];
    const auto g =
        built (buildMdnsAnnouncement (goodbyeBuffer, sizeof (goodbyeBuffer), s.ptr(), s.rest(), dns::classIn, 0),
               goodbyeBuffer);

    const auto lines = korvid::test::decodeWithDnspython ({ a, g });
    EXPECT_TRUE (
        lines.contains ("additional mix\\032v2\\.1._korvid._udp.local. 120 IN+flush SRV 0 0 47000 studio.local."))
        << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains (
        "additional mix\\032v2\\.1._korvid._udp.local. 4500 IN TXT \"ver=1\" \"ch=2\" \"fmt=f32\" \"sr=48000\""))
        << lines.joinIntoString ("\n");
    // The record's own 120 gives way to 0 here; if it stayed, listeners would keep a service that
    // has gone.
    EXPECT_TRUE (lines.contains ("additional mix\\032v2\\.1._korvid._udp.local. 0 IN SRV 0 0 47000 studio.local."))
        << lines.joinIntoString ("\n");
}

TEST (MdnsMessages, ADirectAnswerEchoesTheQuestion)
{
    const ServiceFixture s;
    std::uint8_t buffer[2048];
    // built() copies the message before the next call writes to the same buffer.
    const auto m = built (
        buildMdnsAnswerUnicast (buffer, sizeof (buffer), 0x1234, dns::typePtr, s.service, s.ptr(), s.rest()), buffer);
    // The four TXT specs are the answer and the additional part is empty, so the message must end
    // right after one record.
    const auto txtOnly =
        built (buildMdnsAnswerUnicast (buffer, sizeof (buffer), 7, dns::typeTxt, s.instance, { s.records + 3, 4 }, {}),
               buffer);

    const auto lines = korvid::test::decodeWithDnspython ({ m, txtOnly });
    // The id 0x1234 is printed as 4660. Direct answers carry TTL 10 and no flush bit on the
    // records; the 0x8001 belongs to the echoed question.
    const juce::StringArray expected{
        "header 4660 0x8400",
        "question _korvid._udp.local. PTR 0x8001",
        "answer _korvid._udp.local. 10 IN PTR mix\\032v2\\.1._korvid._udp.local.",
        "additional mix\\032v2\\.1._korvid._udp.local. 10 IN SRV 0 0 47000 studio.local.",
        "additional studio.local. 10 IN A 192.0.2.1",
        "additional mix\\032v2\\.1._korvid._udp.local. 10 IN TXT \"ver=1\" \"ch=2\" \"fmt=f32\" \"sr=48000\"",
        "end",
        "header 7 0x8400",
        "question mix\\032v2\\.1._korvid._udp.local. TXT 0x8001",
        "answer mix\\032v2\\.1._korvid._udp.local. 10 IN TXT \"ver=1\" \"ch=2\" \"fmt=f32\" \"sr=48000\"",
        "end",
    };
    EXPECT_EQ (lines.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST (MdnsMessages, EveryWriterFailsAtEveryShortCapacity)
{
    const ServiceFixture s;
    std::uint8_t full[2048];

    // Gives writers of different shape one signature, so the loop below can try them alike.
    struct Writer
    {
        const char* what;
        std::function<int (std::uint8_t*, std::size_t)> write; // length, or -1
    };

    // Some writers return the end of what they wrote, or null, and others a length, or -1. This
    // turns the first kind into the second.
    auto position = [] (std::uint8_t* m, std::uint8_t* end) { return end == nullptr ? -1 : (int) (end - m); };

    const Writer writers[] = {
        { "writeDnsName",
          [&] (std::uint8_t* m, std::size_t c)
          {
              // A new table for each call: one kept from an earlier call would hold names from
              // another buffer, and the length would change with the pointers written.
              NameTable t;
              return position (m, writeDnsName (m, c, m, s.instance, t));
          } },
        { "writeDnsRecord (SRV)",
          [&] (std::uint8_t* m, std::size_t c)
          {
              NameTable t;
              return position (m, writeDnsRecord (m, c, m, s.records[1], t));
          } },
        { "writeDnsRecord (A)",
          [&] (std::uint8_t* m, std::size_t c)
          {
              NameTable t;
              return position (m, writeDnsRecord (m, c, m, s.records[2], t));
          } },
        { "writeTxtRecord",
          [&] (std::uint8_t* m, std::size_t c)
          {
              NameTable t;
              return position (m, writeTxtRecord (m, c, m, s.records, 7, dns::classIn, 60, t));
          } },
        { "buildMdnsAnnouncement", [&] (std::uint8_t* m, std::size_t c)
          { return buildMdnsAnnouncement (m, c, s.ptr(), s.rest(), dns::classInTopBit, 60); } },
        { "buildMdnsAnswerUnicast", [&] (std::uint8_t* m, std::size_t c)
          { return buildMdnsAnswerUnicast (m, c, 1, dns::typePtr, s.service, s.ptr(), s.rest()); } },
    };

    for (const auto& w : writers)
    {
        // The run with ample room gives the length and bytes that the shorter runs are judged by.
        const int length = w.write (full, sizeof (full));
        ASSERT_GT (length, 0) << w.what;

        for (int capacity = 0; capacity < length; ++capacity)
        {
            // One byte more than the writer is told about, holding 0xee: if it changes, the writer
            // went past its capacity. It also keeps the vector from being empty at capacity 0.
            std::vector<std::uint8_t> small ((std::size_t) capacity + 1, 0xee);
            EXPECT_EQ (w.write (small.data(), (std::size_t) capacity), -1) << w.what << " in " << capacity << " bytes";
            EXPECT_EQ (small.back(), 0xee) << w.what << " wrote past " << capacity << " bytes";
        }

        // A buffer of just the right size must do, with the same bytes as the large one, so no
        // writer may ask for spare room.
        std::vector<std::uint8_t> exact ((std::size_t) length);
        EXPECT_EQ (w.write (exact.data(), exact.size()), length) << w.what;
        EXPECT_EQ (toHex (exact), toHex (full, (std::size_t) length)) << w.what;
    }
}

TEST (MdnsMessages, NothingAllocates)
{
    // Built before the counter starts, since its strings may allocate.
    const ServiceFixture s;
    std::uint8_t buffer[2048];
    int entries = 0;

    {
        korvid::test::AllocationCounter counter;
        const int length = buildMdnsAnnouncement (buffer, sizeof (buffer), s.ptr(), s.rest(), dns::classInTopBit, 60);
        // The callback captures nothing, so it converts to a plain function pointer. It reads
        // names into a stack buffer, which brings readDnsName under the counter too, and returns 1
        // to stop at a name it can't read.
        entries = parseMdnsPacket (
            buffer, (std::size_t) length, {},
            [] (const MdnsEntry& e, void*)
            {
                char text[256];
                std::size_t offset = e.nameOffset;
                return readDnsName (e.message, e.size, offset, text, sizeof (text)) > 0 ? 0 : 1;
            },
            nullptr);
        buildMdnsAnswerUnicast (buffer, sizeof (buffer), 1, dns::typePtr, s.service, s.ptr(), s.rest());
        EXPECT_EQ (counter.count(), 0u);
    }

    // The PTR answer plus SRV, A and the merged TXT record. This shows that the parse did its work
    // while nothing was allocated.
    EXPECT_EQ (entries, 4);
}
