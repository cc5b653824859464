#pragma once
// The live stream's wire format: the 20-byte header of "AUD0" and "TALK" packets and the control
// datagrams "SUBS", "KEEP", "UNSB", "JOIN" and "HOST". All fields little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvid
{
enum class DatagramKind
{
    audio,       // "AUD0"
    talk,        // "TALK"
    subscribe,   // "SUBS"
    keepAlive,   // "KEEP"
    unsubscribe, // "UNSB"
    join,        // "JOIN"
    host,        // "HOST"
    unknown
};

/** What a datagram is, from its first four bytes (unknown when shorter). */
DatagramKind classifyDatagram (const std::uint8_t* data, std::size_t length) noexcept;

struct StreamPacketHeader
{
    static constexpr std::size_t size = 20;
    static constexpr std::uint8_t currentVersion = 1;
    static constexpr std::uint8_t sealedFlag = 0x01;
    /** nonce and tag that a sealed payload carries in front of its ciphertext */
    static constexpr std::size_t sealOverhead = 40;
    /** The rates that real streams and talkback run at: a packet's rate decides buffer sizes and
        conversion work only within them. */
    static constexpr std::uint32_t lowestSampleRate = 8000;
    static constexpr std::uint32_t highestSampleRate = 384000;

    std::array<char, 4> magic {};
    std::uint8_t version = currentVersion;
    std::uint8_t channels = 0;
    std::uint8_t flags = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t sequence = 0;
    std::uint16_t frameCount = 0;

    static StreamPacketHeader audio (std::uint32_t sampleRate, std::uint32_t sequence, std::uint16_t frames) noexcept;
    static StreamPacketHeader talk (std::uint32_t sampleRate, std::uint32_t sequence, std::uint16_t frames) noexcept;

    /** The header at the front of a datagram; nothing when it is shorter than the header. */
    static std::optional<StreamPacketHeader> read (const std::uint8_t* data, std::size_t length) noexcept;

    /** Writes the 20 header bytes, both reserved fields 0. */
    void write (std::uint8_t* out) const noexcept;

    bool isSealed() const noexcept { return (flags & sealedFlag) != 0; }
    std::size_t clearPayloadBytes() const noexcept { return std::size_t (frameCount) * channels * sizeof (float); }
    std::size_t clearPacketBytes() const noexcept { return size + clearPayloadBytes(); }
    std::size_t sealedPacketBytes() const noexcept { return clearPacketBytes() + sealOverhead; }
};

/** A control datagram, built without allocating (the sender thread builds them in its loop). */
struct ControlDatagram
{
    static constexpr std::size_t maxCodeBytes = 32;

    std::array<std::uint8_t, 5 + maxCodeBytes> bytes {};
    std::size_t size = 0;

    const std::uint8_t* data() const noexcept { return bytes.data(); }
    bool empty() const noexcept { return size == 0; }

    static ControlDatagram subscribe() noexcept;
    static ControlDatagram keepAlive() noexcept;
    static ControlDatagram unsubscribe() noexcept;
    /** "JOIN" with the code's first 32 bytes. */
    static ControlDatagram join (std::string_view liveCode) noexcept;
    /** "HOST" with the code's first 32 bytes; empty (nothing to send) for an empty code. */
    static ControlDatagram host (std::string_view liveCode) noexcept;
};

/** The live code that a "JOIN" or "HOST" datagram carries (the bytes after magic and version). */
std::string_view liveCodeOfDatagram (const std::uint8_t* data, std::size_t length) noexcept;
}
