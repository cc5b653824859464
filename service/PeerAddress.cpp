/*
 * Turns an IPv4-mapped IPv6 address into plain IPv4 and returns any other address unchanged.
 */
#include "PeerAddress.h"

namespace korvid::service
{
boost::asio::ip::address hostPartOf (const boost::asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4 (boost::asio::ip::v4_mapped, address.to_v6());

    return address;
}
}
