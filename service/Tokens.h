#pragma once
// Random opaque tokens, and the hashes under which the service stores them (never the tokens).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvid::service
{
using TokenHash = std::array<std::uint8_t, 32>;

/** 32 random bytes as unpadded base64url text: printable, without blanks, safe in any address. */
std::string makeToken();

/** 12 random bytes as base64url: the public id in a listen link's address. */
std::string makePublicId();

/** 16 random bytes as hex: the names the service gives uploaded files. */
std::string makeFileName();

TokenHash hashToken (std::string_view token) noexcept;
}
