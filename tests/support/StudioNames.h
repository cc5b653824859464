#pragma once
// The studio names that test DNS-SD's one label: a dot, a backslash, 63 and 64 bytes, and 40
// two-byte characters; each with the label it is advertised and shown as (63 bytes at most, cut at
// a character boundary).

#include <string>
#include <vector>

namespace korvid::test
{
struct StudioName
{
    std::string set, advertised;
};

inline std::vector<StudioName> studioNames()
{
    std::string e40;

    for (int i = 0; i < 40; ++i)
        e40 += "\xc3\xa9"; // "é"

    return { { "mix v2.1", "mix v2.1" },
             { "a\\b", "a\\b" },
             { std::string (63, 'm'), std::string (63, 'm') },
             { std::string (64, 'n'), std::string (63, 'n') },
             { e40, e40.substr (0, 62) } };
}
}
