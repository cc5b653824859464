/*
 * Turns random bytes into text for tokens, public ids and file names, and reduces a token to the
 * fixed-size hash it can be looked up by.
 */
#include "Tokens.h"

#include "platform/RandomBytes.h"
#include "platform/Sodium.h"

#include <vector>

namespace korvid::service
{
namespace
{
std::string randomText (std::size_t bytes, bool hex)
{
    std::vector<std::uint8_t> raw (bytes);
    randomBytes (raw.data(), raw.size());
    ensureSodium();

    if (hex)
    {
        // sodium_bin2hex also writes a closing zero: 16 bytes need 33 characters, and pop_back
        // leaves 32.
        std::string out (bytes * 2 + 1, '\0');
        sodium_bin2hex (out.data(), out.size(), raw.data(), raw.size());
        out.pop_back();
        return out;
    }

    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes the closing zero, so 32 bytes give 44, trimmed to 43 below.
    std::string out (sodium_base64_ENCODED_LEN (bytes, variant), '\0');
    sodium_bin2base64 (out.data(), out.size(), raw.data(), raw.size(), variant);
    out.resize (std::char_traits<char>::length (out.c_str()));
    return out;
}
}

std::string makeToken()
{
    return randomText (32, false);
}
std::string makePublicId()
{
    return randomText (12, false);
}
std::string makeFileName()
{
    return randomText (16, true);
}

TokenHash hashToken (std::string_view token) noexcept
{
    ensureSodium();
    TokenHash hash {};
    // No key is used, so equal tokens give equal hashes.
    crypto_generichash (hash.data(), hash.size(), reinterpret_cast<const unsigned char*> (token.data()), token.size(),
                        nullptr, 0);
    return hash;
}
}
