#pragma once
// A peer's multicast DNS on one interface address, for tests: it asks raw questions from an
// ephemeral port (hearing the direct answers there) and hears what is sent to the group. Open it on
// a thread inside the peer's network namespace (PeerNamespace::call).

#include "transport/MdnsWire.h"

#include <optional>
#include <string_view>
#include <vector>

namespace korvid::test
{
class MdnsPeer
{
public:
    using Message = std::vector<std::uint8_t>;

    bool open (std::uint32_t address) { return asker.openForBrowser (address) && group.openForResponder (address); }

    /** One question; direct: the QU bit. */
    bool ask (std::string_view name, std::uint16_t type, bool direct, std::uint16_t id = 0x4242)
    {
        std::uint8_t m[512] = {};
        writeU16 (m, id);
        writeU16 (m + 4, 1);
        NameTable table;
        auto* p = writeDnsName (m, sizeof (m), m + dns::headerSize, name, table);

        if (p == nullptr)
            return false;

        writeU16 (p, type);
        writeU16 (p + 2, direct ? dns::classInTopBit : dns::classIn);
        return asker.sendToGroup (m, (std::size_t) (p + 4 - m));
    }

    /** The next direct answer within timeoutMs. */
    std::optional<Message> direct (int timeoutMs = 2000) { return next (asker, timeoutMs); }

    /** The next response sent to the group within timeoutMs (queries are passed over). */
    std::optional<Message> fromGroup (int timeoutMs = 2000)
    {
        while (auto m = next (group, timeoutMs))
            if (m->size() >= dns::headerSize && readU16 (m->data() + 2) != 0)
                return m;

        return std::nullopt;
    }

    /** Forgets what has arrived so far. */
    void drain()
    {
        while (next (asker, 50) || next (group, 0))
        {
        }
    }

    MulticastSocket asker, group;

private:
    static std::optional<Message> next (MulticastSocket& socket, int timeoutMs)
    {
        MulticastSocket* one[] = { &socket };
        bool readable[1];

        if (! MulticastSocket::waitForAny (one, 1, timeoutMs, readable))
            return std::nullopt;

        Message m (65536);
        UdpEndpoint from;
        const int n = socket.receive (m.data(), m.size(), from);

        if (n < 0)
            return std::nullopt;

        m.resize ((std::size_t) n);
        return m;
    }
};
} // namespace korvid::test
