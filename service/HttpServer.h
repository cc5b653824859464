#pragma once
// The listener of the service's HTTP/1.1 side on Boost.Beast: accepts plain or TLS connections on
// one port (the TLS handshake included), keeps within its limits of connections in all and per
// peer address, and holds every open connection so that closing the server reaches them. Each
// connection is then an HTTP session (HttpSession.h), and perhaps a WebSocket session after it.

#include "Connection.h"
#include "Relay.h"
#include "Service.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace korvid::service
{
class HttpServer
{
public:
    static constexpr std::size_t maxConnections = 1024;

    struct Limits
    {
        /** Open connections from one address at most (the tests' load runs come from loopback). */
        std::size_t connectionsPerAddress = 128;
        /** How long any request body may take from its header on, besides the time its size
            needs at the slowest rate taken (HttpSession::slowestBodyBytesPerSecond). */
        std::chrono::seconds bodyTimeout { 60 };
    };

    /** tls: the server's certificate and key, or null for plain HTTP. */
    HttpServer (boost::asio::io_context& loop, Service& service, Relay& relay, boost::asio::ssl::context* tls,
                Limits limits);

    bool listen (const boost::asio::ip::tcp::endpoint& endpoint, std::string& error);
    unsigned short port() const;

    /** Stops accepting and closes every open connection. */
    void close();

    /** Moves a connection's place in the list from the role that had it to the next one (TLS
        handshake to HTTP session, HTTP session to WebSocket session): one connection, one place. */
    void handOver (const Closable& from, const std::shared_ptr<Closable>& to);

    Service& service() noexcept { return webService; }
    Relay& relay() noexcept { return liveRelay; }
    const Limits& limits() const noexcept { return connectionLimits; }

private:
    struct Tracked
    {
        std::weak_ptr<Closable> connection;
        std::string address;
    };

    void accept();
    /** After a failed accept (out of descriptors, most likely): trying again at once only spins. */
    void acceptLater();
    void start (boost::asio::ip::tcp::socket socket);
    bool hasRoomFor (const std::string& address);

    Service& webService;
    Relay& liveRelay;
    boost::asio::ssl::context* tls;
    Limits connectionLimits;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer acceptPause;
    std::vector<Tracked> connections;
};
}
