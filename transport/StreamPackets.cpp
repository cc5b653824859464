/*
 * Turns headers and control messages into wire bytes and back. Senders build a header with one of
 * the two factories, may set its flags and then write it; receivers classify a datagram by its
 * magic before reading the fields that follow. Byte order is handled by small helpers that shift
 * single bytes, so the layout of these fields does not depend on the host.
 */
#include "StreamPackets.h"

#include <algorithm>
#include <cstring>

namespace korvid
{
namespace
{
// Reads four bytes unconditionally; the caller has checked the length.
bool hasMagic (const std::uint8_t* data, const char* magic) noexcept
{
    return std::memcmp (data, magic, 4) == 0;
}

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void putU16 (std::uint8_t* out, std::uint16_t v) noexcept
{
    out[0] = std::uint8_t (v);
    out[1] = std::uint8_t (v >> 8);
}

void putU32 (std::uint8_t* out, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        out[i] = std::uint8_t (v >> (8 * i));
}

std::uint16_t getU16 (const std::uint8_t* in) noexcept
{
    return std::uint16_t (in[0] | (in[1] << 8));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run into
// the sign bit.
std::uint32_t getU32 (const std::uint8_t* in) noexcept
{
    return std::uint32_t (in[0]) | (std::uint32_t (in[1]) << 8) | (std::uint32_t (in[2]) << 16)
           | (std::uint32_t (in[3]) << 24);
}

StreamPacketHeader makeHeader (const char* magic, std::uint8_t channels, std::uint32_t rate,
                               std::uint32_t sequence, std::uint16_t frames) noexcept
{
    // Version and flags keep their defaults, so a new header is always marked unsealed.
    StreamPacketHeader h;
    std::memcpy (h.magic.data(), magic, 4);
    h.channels = channels;
    h.sampleRate = rate;
    h.sequence = sequence;
    h.frameCount = frames;
    return h;
}

// Unversioned messages are the bare 4-byte magic. Versioned ones add a version byte and up to 32
// code bytes: "JOIN" with a 6-byte code is 11 bytes long.
ControlDatagram makeControl (const char* magic, bool versioned, std::string_view code) noexcept
{
    ControlDatagram d;
    std::memcpy (d.bytes.data(), magic, 4);
    d.size = 4;

    if (versioned)
    {
        d.bytes[4] = StreamPacketHeader::currentVersion;
        const auto n = std::min (code.size(), ControlDatagram::maxCodeBytes);

        // "SUBS" passes an empty view whose pointer is null, which memcpy must not be given even
        // for zero bytes.
        if (n > 0)
            std::memcpy (d.bytes.data() + 5, code.data(), n);

        d.size = 5 + n;
    }

    return d;
}
}

DatagramKind classifyDatagram (const std::uint8_t* data, std::size_t length) noexcept
{
    if (data == nullptr || length < 4)
        return DatagramKind::unknown;

    if (hasMagic (data, "AUD0")) return DatagramKind::audio;
    if (hasMagic (data, "TALK")) return DatagramKind::talk;
    if (hasMagic (data, "SUBS")) return DatagramKind::subscribe;
    if (hasMagic (data, "KEEP")) return DatagramKind::keepAlive;
    if (hasMagic (data, "UNSB")) return DatagramKind::unsubscribe;
    if (hasMagic (data, "JOIN")) return DatagramKind::join;
    if (hasMagic (data, "HOST")) return DatagramKind::host;
    return DatagramKind::unknown;
}

StreamPacketHeader StreamPacketHeader::audio (std::uint32_t rate, std::uint32_t sequence, std::uint16_t frames) noexcept
{
    return makeHeader ("AUD0", 2, rate, sequence, frames);
}

StreamPacketHeader StreamPacketHeader::talk (std::uint32_t rate, std::uint32_t sequence, std::uint16_t frames) noexcept
{
    return makeHeader ("TALK", 1, rate, sequence, frames);
}

std::optional<StreamPacketHeader> StreamPacketHeader::read (const std::uint8_t* data, std::size_t length) noexcept
{
    if (data == nullptr || length < size)
        return std::nullopt;

    // Fields are taken as they came: magic, version, rate and frame count are not validated here,
    // and the reserved bytes 6, 18 and 19 are skipped. Callers must check the values before sizing
    // anything by them.
    StreamPacketHeader h;
    std::memcpy (h.magic.data(), data, 4);
    h.version = data[4];
    h.channels = data[5];
    h.flags = data[7];
    h.sampleRate = getU32 (data + 8);
    h.sequence = getU32 (data + 12);
    h.frameCount = getU16 (data + 16);
    return h;
}

void StreamPacketHeader::write (std::uint8_t* out) const noexcept
{
    // The offsets mirror read(), and out must hold 20 bytes. Reserved bytes are written as well,
    // since a reused buffer may hold old data.
    std::memcpy (out, magic.data(), 4);
    out[4] = version;
    out[5] = channels;
    out[6] = 0;
    out[7] = flags;
    putU32 (out + 8, sampleRate);
    putU32 (out + 12, sequence);
    putU16 (out + 16, frameCount);
    putU16 (out + 18, 0);
}

ControlDatagram ControlDatagram::subscribe() noexcept   { return makeControl ("SUBS", true, {}); }
ControlDatagram ControlDatagram::keepAlive() noexcept   { return makeControl ("KEEP", false, {}); }
ControlDatagram ControlDatagram::unsubscribe() noexcept { return makeControl ("UNSB", false, {}); }
ControlDatagram ControlDatagram::join (std::string_view code) noexcept { return makeControl ("JOIN", true, code); }

ControlDatagram ControlDatagram::host (std::string_view code) noexcept
{
    // A default datagram has size 0, which empty() reports; "JOIN" with an empty code still yields
    // 5 bytes.
    return code.empty() ? ControlDatagram {} : makeControl ("HOST", true, code);
}

std::string_view liveCodeOfDatagram (const std::uint8_t* data, std::size_t length) noexcept
{
    // Exactly 5 bytes means magic and version with no code behind them.
    if (data == nullptr || length <= 5)
        return {};

    // The same 32-byte cap as in makeControl, so a 40-byte tail yields its first 32. The returned
    // view points into data and lives only as long as that buffer.
    const auto n = std::min (length - 5, ControlDatagram::maxCodeBytes);
    return { reinterpret_cast<const char*> (data + 5), n };
}
}
