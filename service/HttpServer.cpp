/*
 * Accepts connections in a loop and, where the limits leave room, starts each one as a TLS
 * handshake or directly as an HTTP session. The list of connections holds weak pointers: a
 * connection is kept alive by its own pending handlers, and its entry expires when they are done.
 * A successful listen starts the loop; close ends it and then closes what is still open. The list
 * has no lock, so these methods and handlers must not run at the same time on different threads.
 */
#include "HttpServer.h"

#include "HttpSession.h"
#include "PeerAddress.h"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>

namespace korvid::service
{
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace
{
using namespace std::chrono_literals;

constexpr auto handshakeTimeout = 30s;
constexpr auto acceptPauseTime = 100ms;

/** A TLS connection until its handshake is done; then it becomes an HTTP session. */
class TlsHandshake final : public Closable, public std::enable_shared_from_this<TlsHandshake>
{
public:
    TlsHandshake (tcp::socket socket, asio::ssl::context& tls, HttpServer& s, Peer p)
        : stream (std::move (socket), tls), server (s), peer (std::move (p))
    {
    }

    // The object must already be owned by a shared pointer, since the handler takes one to keep
    // the handshake alive.
    void start()
    {
        beast::get_lowest_layer (stream).expires_after (handshakeTimeout);
        stream.async_handshake (asio::ssl::stream_base::server,
                                [self = shared_from_this()] (error_code ec)
                                {
                                    // A handshake that runs past its 30 seconds also ends here,
                                    // with a timeout error.
                                    if (ec)
                                        return closeSocket (self->stream);

                                    auto session = std::make_shared<HttpSession<TlsStream>> (
                                        std::move (self->stream), self->server, std::move (self->peer));
                                    // The old role is found by its address, so this must run while
                                    // self still holds it. Without the hand-over the entry would
                                    // expire, and the session would be neither counted nor closed
                                    // with the server.
                                    self->server.handOver (*self, session);
                                    session->start();
                                });
    }

    void closeNow() override { closeSocket (stream); }

private:
    TlsStream stream;
    HttpServer& server;
    Peer peer;
};
}

HttpServer::HttpServer (asio::io_context& l, Service& s, Relay& r, asio::ssl::context* t, Limits limits)
    : webService (s), liveRelay (r), tls (t), connectionLimits (limits), acceptor (l), acceptPause (l)
{
}

bool HttpServer::listen (const tcp::endpoint& endpoint, std::string& error)
{
    error_code ec;
    // Each later step runs only while ec is clear, so the error reported is that of the first step
    // that failed.
    acceptor.open (endpoint.protocol(), ec);

    if (! ec)
        acceptor.set_option (asio::socket_base::reuse_address (true), ec);

    if (! ec)
        acceptor.bind (endpoint, ec);

    if (! ec)
        acceptor.listen (asio::socket_base::max_listen_connections, ec);

    if (ec)
    {
        error = "cannot listen on " + endpoint.address().to_string() + ":" + std::to_string (endpoint.port()) + ": "
                + ec.message();
        return false;
    }

    accept();
    return true;
}

unsigned short HttpServer::port() const
{
    error_code ec;
    // Without an open acceptor the endpoint is a default one and the port is 0.
    return acceptor.local_endpoint (ec).port();
}

void HttpServer::close()
{
    error_code ec;
    // The acceptor closes first, so that neither a waiting accept nor the pause timer can start
    // the loop again.
    acceptor.close (ec);
    acceptPause.cancel();

    for (const auto& tracked : connections)
        if (const auto connection = tracked.connection.lock())
            connection->closeNow();

    connections.clear();
}

void HttpServer::handOver (const Closable& from, const std::shared_ptr<Closable>& to)
{
    // The address stays with the entry, so the count per address does not change. An expired entry
    // locks to null and never matches.
    for (auto& tracked : connections)
        if (tracked.connection.lock().get() == &from)
            tracked.connection = to;
}

void HttpServer::accept()
{
    acceptor.async_accept (
        [this] (error_code ec, tcp::socket socket)
        {
            // An accept that had already succeeded when close ran arrives without an error; the
            // second test catches it, and the new socket is dropped.
            if (ec == asio::error::operation_aborted || ! acceptor.is_open())
                return;

            if (ec)
                return acceptLater();

            start (std::move (socket));
            accept();
        });
}

void HttpServer::acceptLater()
{
    acceptPause.expires_after (acceptPauseTime);
    acceptPause.async_wait (
        [this] (error_code ec)
        {
            // Cancelling does not reach a wait that has already expired, hence the check of the
            // acceptor as well.
            if (! ec && acceptor.is_open())
                accept();
        });
}

bool HttpServer::hasRoomFor (const std::string& address)
{
    // Dead entries go first, or they would count against both limits. With 128 per address, a
    // client with 127 open connections gets one more, and one with 128 does not.
    connections.erase (std::remove_if (connections.begin(), connections.end(),
                                       [] (const auto& tracked) { return tracked.connection.expired(); }),
                       connections.end());

    const auto fromAddress = std::size_t (std::count_if (
        connections.begin(), connections.end(), [&] (const auto& tracked) { return tracked.address == address; }));

    return connections.size() < maxConnections && fromAddress < connectionLimits.connectionsPerAddress;
}

void HttpServer::start (tcp::socket socket)
{
    error_code ec;
    const auto endpoint = socket.remote_endpoint (ec);

    if (ec)
        return; // gone already

    const auto address = hostPartOf (endpoint.address());
    Peer peer { address.to_string(), address.is_loopback() };

    // Over the limit: closed at once, which the client sees as a refusal.
    if (! hasRoomFor (peer.address))
        return;

    auto launch = [&] (auto connection)
    {
        // Listed before it starts, so that a later hand-over finds the entry. The connection gets
        // a copy of peer, because the address is still read here.
        connections.push_back ({ connection, peer.address });
        connection->start();
    };

    if (tls != nullptr)
        launch (std::make_shared<TlsHandshake> (std::move (socket), *tls, *this, peer));
    else
        launch (std::make_shared<HttpSession<PlainStream>> (PlainStream (std::move (socket)), *this, peer));
}
}
