/*
 * Turns hex text into bytes and back, two digits to a byte with the high half first, in lower case
 * on the way out.
 */
#pragma once
// Byte fixtures written as hex text.

#include <cstdint>
#include <string>
#include <vector>

namespace korvid::test
{
inline std::vector<std::uint8_t> fromHex (const std::string& hex)
{
    std::vector<std::uint8_t> bytes;

    // An odd last digit is dropped: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back ((std::uint8_t) std::stoi (hex.substr (i, 2), nullptr, 16));

    return bytes;
}

inline std::string toHex (const std::uint8_t* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string text;

    for (size_t i = 0; i < size; ++i)
    {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }

    return text;
}

template <typename Container>
std::string toHex (const Container& c)
{
    return toHex (reinterpret_cast<const std::uint8_t*> (c.data()), c.size());
}
}
