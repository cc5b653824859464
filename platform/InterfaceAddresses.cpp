/*
 * Walks the system's interface list and copies out each IPv4 address that passes two filters, the
 * interface's flags and then the address's own range. Addresses and netmasks are turned into host
 * byte order on the way. An interface with several addresses gives one entry for each.
 */
#include "InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace korvid
{
namespace
{
bool servesMulticastDns (std::uint32_t address) noexcept
{
    // An interface without IFF_LOOPBACK can still carry a 127/8 address, so the range is tested
    // too.
    const bool loopback = (address >> 24) == 127;
    const bool linkLocal = (address >> 16) == 0xa9fe; // 169.254/16
    return address != 0 && ! loopback && ! linkLocal;
}
} // namespace

std::vector<InterfaceAddress> listInterfaceAddresses()
{
    std::vector<InterfaceAddress> found;
    ifaddrs* all = nullptr;

    if (::getifaddrs (&all) != 0)
        return found;

    for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next)
    {
        constexpr unsigned wanted = IFF_UP | IFF_RUNNING;

        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & wanted) != wanted ||
            (i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;

        const auto address = ntohl (reinterpret_cast<const sockaddr_in*> (i->ifa_addr)->sin_addr.s_addr);
        // With no netmask given, all ones make sameSubnet match this address alone.
        const auto netmask = i->ifa_netmask != nullptr
                                 ? ntohl (reinterpret_cast<const sockaddr_in*> (i->ifa_netmask)->sin_addr.s_addr)
                                 : 0xffffffffu;

        if (servesMulticastDns (address))
            found.push_back ({ address, netmask, i->ifa_name != nullptr ? i->ifa_name : "" });
    }

    ::freeifaddrs (all);
    return found;
}
} // namespace korvid
