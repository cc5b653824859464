#pragma once
// The browser's question to the mDNS group: one query with its questions, asking for direct
// answers unless it is sent from port 5353.

#include "transport/MdnsWire.h"

#include <cstdint>
#include <string_view>

namespace korvid
{
struct MdnsQuestion
{
    std::string_view name;
    std::uint16_t type = 0;
};

/** The query's bytes (id queryId, no compression, class IN with the QU bit unless localPort is
    5353); its length, or -1 when count is 0 or it does not fit. */
int buildMdnsQuery (std::uint8_t* buffer, std::size_t capacity, const MdnsQuestion* questions, int count,
                    std::uint16_t queryId, int localPort) noexcept;

/** Builds the query and sends it to the group from socket: queryId, or -1 when nothing went out. */
int sendMdnsQuery (MulticastSocket& socket, const MdnsQuestion* questions, int count, std::uint8_t* buffer,
                   std::size_t capacity, std::uint16_t queryId) noexcept;
} // namespace korvid
