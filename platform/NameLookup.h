#pragma once
// Looks a host name's IPv4 address up in the background. The system resolver does the work on its
// own threads (getaddrinfo_a), so no thread of ours ever blocks on a slow or dead name server.

#include <cstdint>
#include <memory>
#include <string>

namespace korvid
{
class NameLookup
{
public:
    enum class Status
    {
        running,
        found,
        failed
    };

    /** Abandons a lookup still running: the resolver finishes it on its own and nothing waits. */
    virtual ~NameLookup() = default;

    /** Waits up to timeoutMs for the answer. */
    virtual Status wait (int timeoutMs) = 0;

    /** The first IPv4 address found (host byte order); only after found. */
    virtual std::uint32_t address() const = 0;

    /** Starts a lookup (IPv4, datagram sockets) through the system resolver. */
    static std::unique_ptr<NameLookup> start (const std::string& host);
};
}
