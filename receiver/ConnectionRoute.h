#pragma once
// Which road a connection takes: with a live code and a host named like an internet host, through
// the relay; an address literal or a ".local" name is reached directly over UDP, even with a code.

#include <string_view>

namespace korvid
{
/** True for the relay: the code is not empty, the host holds an ASCII letter and does not end in
    ".local" or ".local." (in any case). */
bool usesRelay (std::string_view host, std::string_view code) noexcept;
}
