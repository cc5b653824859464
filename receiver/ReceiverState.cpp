/*
 * Turns the latency and connection text into a small versioned blob and back. Writing puts two
 * 32-bit fields ahead of the text; reading checks the size and version before it fills either
 * optional field.
 */
#include "ReceiverState.h"

#include <cmath>
#include <cstring>

namespace korvid
{
namespace
{
void appendU32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Shifting makes the order independent of the machine: 2 is stored as 2, 0, 0, 0.
    for (int i = 0; i < 4; ++i)
        out.push_back (std::uint8_t (v >> (8 * i)));
}

std::uint32_t readU32 (const std::uint8_t* in) noexcept
{
    return std::uint32_t (in[0]) | (std::uint32_t (in[1]) << 8) | (std::uint32_t (in[2]) << 16)
           | (std::uint32_t (in[3]) << 24);
}
}

std::vector<std::uint8_t> ReceiverState::write (float latencyMs, std::string_view connectionText)
{
    std::vector<std::uint8_t> out;
    out.reserve (8 + connectionText.size() + 1);
    appendU32 (out, (std::uint32_t) currentVersion);

    std::uint32_t bits = 0;
    std::memcpy (&bits, &latencyMs, sizeof (bits));
    appendU32 (out, bits);

    out.insert (out.end(), connectionText.begin(), connectionText.end());
    out.push_back (0);
    return out;
}

ReceiverState ReceiverState::read (const std::uint8_t* data, std::size_t size)
{
    ReceiverState state;

    if (data == nullptr || size < 8)
        return state;

    // Read as signed, so a field with its top bit set is negative and rejected below.
    const auto version = (std::int32_t) readU32 (data);

    if (version < 1)
        return state;

    float latency = 0.0f;
    const auto bits = readU32 (data + 4);
    std::memcpy (&latency, &bits, sizeof (latency));

    if (std::isfinite (latency))
        state.latencyMs = latency;

    const auto* text = data + 8;
    // The search stops at the blob's end, so text without its zero byte yields null and is
    // dropped, while the latency is kept.
    const auto* end = static_cast<const std::uint8_t*> (std::memchr (text, 0, size - 8));

    if (version >= 2 && end != nullptr)
        state.connectionText = std::string (reinterpret_cast<const char*> (text), (std::size_t) (end - text));

    return state;
}
}
