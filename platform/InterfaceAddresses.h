#pragma once
// The machine's IPv4 interface addresses that multicast DNS can serve: up and running, not
// loopback, without 127/8 and 169.254/16, each with its netmask, in the order the system lists them.

#include <cstdint>
#include <string>
#include <vector>

namespace korvid
{
/** One IPv4 address of an interface, host byte order. */
struct InterfaceAddress
{
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    std::string interfaceName;

    /** Whether other lies on this address's subnet. */
    bool sameSubnet (std::uint32_t other) const noexcept { return (other & netmask) == (address & netmask); }
};

std::vector<InterfaceAddress> listInterfaceAddresses();
} // namespace korvid
