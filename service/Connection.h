#pragma once
// What the server's connection roles (the listener, the HTTP session, the WebSocket session) share:
// the two kinds of stream, where a connection comes from, closing it, and the one rule for which
// errors mean that the client went away.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <string>

namespace korvid::service
{
using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

/** A connection the server can close when it stops. */
class Closable
{
public:
    virtual ~Closable() = default;
    virtual void closeNow() = 0;
};

/** Where a connection comes from. */
struct Peer
{
    std::string address; // the host part (see hostPartOf)
    bool loopback = false;
};

/** Whether a read or write ended because the client closed, reset or stopped answering (so there
    is nobody left to answer), rather than because of what it sent. */
bool clientWentAway (const boost::system::error_code& ec) noexcept;

template <class Stream>
void closeSocket (Stream& stream)
{
    boost::system::error_code ec;
    auto& socket = boost::beast::get_lowest_layer (stream).socket();
    socket.shutdown (boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket.close (ec);
}
}
