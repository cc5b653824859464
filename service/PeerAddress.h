#pragma once
// A peer's address as the service compares addresses: the host part only, with an IPv4-mapped
// IPv6 address in its IPv4 form, so that one client is one address on a v4 or a dual-stack socket.

#include <boost/asio/ip/address.hpp>

namespace korvid::service
{
boost::asio::ip::address hostPartOf (const boost::asio::ip::address& address);
}
