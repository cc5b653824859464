#pragma once
// The HTTP/1.1 side of the service on Boost.Beast: plain or TLS connections on one listener, each
// read and answered without blocking any other, uploads streamed to disk, and WebSocket upgrades
// on "/ws" handed to the relay.

#include "Relay.h"
#include "Service.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <vector>

namespace korvid::service
{
/** A connection the server can close when it stops. */
class Closable
{
public:
    virtual ~Closable() = default;
    virtual void closeNow() = 0;
};

class HttpServer
{
public:
    static constexpr std::size_t maxConnections = 1024;

    /** tls: the server's certificate and key, or null for plain HTTP. */
    HttpServer (boost::asio::io_context& loop, Service& service, Relay& relay, boost::asio::ssl::context* tls);

    bool listen (const boost::asio::ip::tcp::endpoint& endpoint, std::string& error);
    unsigned short port() const;

    /** Stops accepting and closes every open connection. */
    void close();

    /** Keeps a connection in the list that close reaches; false when there are too many open. */
    bool track (const std::shared_ptr<Closable>& connection);

private:
    void accept();

    Service& service;
    Relay& relay;
    boost::asio::ssl::context* tls;
    boost::asio::ip::tcp::acceptor acceptor;
    std::vector<std::weak_ptr<Closable>> connections;
};
}
