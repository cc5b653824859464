#pragma once
// The receiver plug-in's state bytes: the version (2), the latency in milliseconds and the last
// connection's text with its zero byte; 32-bit fields little-endian. A blob is read field by field,
// and what it lacks or holds damaged is left as it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvid
{
struct ReceiverState
{
    static constexpr std::int32_t currentVersion = 2;

    std::optional<float> latencyMs;            // from version 1 on, when finite
    std::optional<std::string> connectionText; // from version 2 on, when whole to its zero byte

    /** The blob of the current version; text holds no zero byte. */
    static std::vector<std::uint8_t> write (float latencyMs, std::string_view connectionText);

    /** What a blob holds: nothing before version 1 or when cut inside the latency; the text's bytes
        as they stand, up to its zero byte. */
    static ReceiverState read (const std::uint8_t* data, std::size_t size);
};
}
