#pragma once
// One WebSocket client of a live code, plain or TLS: packets from the relay queue up here and go
// out in order; binary messages from the client go to the relay. A client that cannot keep up
// loses packets, it never holds up the relay or other clients.

#include "Connection.h"
#include "Relay.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <memory>
#include <string>

namespace korvid::service
{
template <class Stream>
class WebSocketSession final : public RelayPeer,
                               public Closable,
                               public std::enable_shared_from_this<WebSocketSession<Stream>>
{
public:
    static constexpr std::size_t maxQueued = 256;

    WebSocketSession (Stream&& stream, Relay& relay, std::string code);
    ~WebSocketSession() override;

    /** Accepts the upgrade request the HTTP session read. */
    void start (const boost::beast::http::request<boost::beast::http::buffer_body>& upgrade);

    void deliver (const Packet& packet) override;
    void end() override { closeNow(); }
    void closeNow() override;

private:
    void accepted (const boost::system::error_code& ec);
    void leave();
    void read();
    void write();

    boost::beast::websocket::stream<Stream> ws;
    Relay& relay;
    std::string code;
    boost::beast::flat_buffer buffer;
    std::deque<Packet> queue;
    Packet inFlight;
    bool attached = false;
};

extern template class WebSocketSession<PlainStream>;
extern template class WebSocketSession<TlsStream>;
}
