/*
 * Picks the road from the spelling of host and code alone; no name is looked up.
 */
#include "ConnectionRoute.h"

#include <algorithm>

namespace korvid
{
namespace
{
bool isAsciiLetter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool endsWithIgnoringCase (std::string_view text, std::string_view end) noexcept
{
    // A shorter text would make the subtraction below wrap round, and substr would then throw
    // inside a noexcept function.
    if (text.size() < end.size())
        return false;

    const auto tail = text.substr (text.size() - end.size());
    return std::equal (tail.begin(), tail.end(), end.begin(), [] (char a, char b) {
        // Only text is lowered, so end must come in lower case.
        return (a >= 'A' && a <= 'Z' ? char (a - 'A' + 'a') : a) == b;
    });
}
}

bool usesRelay (std::string_view host, std::string_view code) noexcept
{
    return ! code.empty() && ! endsWithIgnoringCase (host, ".local") && ! endsWithIgnoringCase (host, ".local.")
           && std::any_of (host.begin(), host.end(), isAsciiLetter);
}
}
