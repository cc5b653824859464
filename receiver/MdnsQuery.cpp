/*
 * Lays out a DNS question packet in the caller's buffer and multicasts it. The builder does all
 * bounds checks and returns the length, which the sender passes on with the same buffer, so no
 * memory is allocated here.
 */
#include "MdnsQuery.h"

#include <algorithm>

namespace korvid
{
int buildMdnsQuery (std::uint8_t* buffer, std::size_t capacity, const MdnsQuestion* questions, int count,
                    std::uint16_t queryId, int localPort) noexcept
{
    // A lower bound checked before any write: three questions need the header plus 18 bytes. The
    // exact fit is checked per question below, and count must fit its 16-bit header field.
    if (buffer == nullptr || count <= 0 || count > 0xffff || capacity < dns::headerSize + 6u * (std::size_t) count)
        return -1;

    std::fill (buffer, buffer + dns::headerSize, std::uint8_t (0));
    writeU16 (buffer, queryId);
    writeU16 (buffer + 4, (std::uint16_t) count);

    const std::uint16_t rrClass = localPort == MulticastSocket::groupPort ? dns::classIn : dns::classInTopBit;
    std::uint8_t* position = buffer + dns::headerSize;

    for (int i = 0; i < count; ++i)
    {
        NameTable uncompressed; // each name in full
        position = writeDnsName (buffer, capacity, position, questions[i].name, uncompressed);

        if (position == nullptr || capacity - (std::size_t) (position - buffer) < 4)
            return -1;

        writeU16 (position, questions[i].type);
        writeU16 (position + 2, rrClass);
        position += 4;
    }

    return (int) (position - buffer);
}

int sendMdnsQuery (MulticastSocket& socket, const MdnsQuestion* questions, int count, std::uint8_t* buffer,
                   std::size_t capacity, std::uint16_t queryId) noexcept
{
    const int length = buildMdnsQuery (buffer, capacity, questions, count, queryId, socket.getLocalPort());

    // Since queryId is 16 bits wide, a returned id is never negative and cannot be mistaken for
    // -1.
    if (length < 0 || sendMdnsMulticast (socket, buffer, (std::size_t) length) != 0)
        return -1;

    return queryId;
}
} // namespace korvid
