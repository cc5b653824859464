/*
 * Carries packets between the relay and one WebSocket client. After the handshake the session
 * attaches itself to the relay and keeps one read pending; packets delivered to it wait in a queue
 * while a single write is under way, and each finished write starts the next. The handlers hold a
 * shared pointer to the session, so it lives as long as an operation is pending, and a failed read
 * or write leads to leave, which detaches it.
 */
#include "WebSocketSession.h"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace korvid::service
{
namespace asio = boost::asio;
using error_code = boost::system::error_code;

template <class Stream>
WebSocketSession<Stream>::WebSocketSession (Stream&& stream, Relay& r, std::string c)
    : ws (std::move (stream)), relay (r), code (std::move (c))
{
}

template <class Stream>
WebSocketSession<Stream>::~WebSocketSession()
{
    leave();
}

template <class Stream>
void WebSocketSession<Stream>::start (const boost::beast::http::request<boost::beast::http::buffer_body>& upgrade)
{
    namespace websocket = boost::beast::websocket;

    // The websocket stream has timeouts of its own, set next; a deadline left on the TCP layer
    // would cut a healthy session.
    boost::beast::get_lowest_layer (ws).expires_never();
    ws.set_option (websocket::stream_base::timeout::suggested (boost::beast::role_type::server));
    ws.read_message_max (65536);
    ws.binary (true);
    ws.async_accept (upgrade, [self = this->shared_from_this()] (error_code ec) { self->accepted (ec); });
}

template <class Stream>
void WebSocketSession<Stream>::accepted (const error_code& ec)
{
    // Nothing is attached yet, so dropping the handler's reference is all the cleanup needed.
    if (ec)
        return;

    relay.attach (code, this);
    attached = true;
    read();
}

template <class Stream>
void WebSocketSession<Stream>::deliver (const Packet& packet)
{
    // The newest packet is the one dropped; those already queued keep their order.
    if (queue.size() >= maxQueued)
        return;

    queue.push_back (packet);

    if (! inFlight)
        write();
}

template <class Stream>
void WebSocketSession<Stream>::closeNow()
{
    leave();
    closeSocket (ws.next_layer());
}

template <class Stream>
void WebSocketSession<Stream>::leave()
{
    // Reached from failed operations, closeNow and the destructor; the flag keeps the relay from
    // being told twice.
    if (attached)
        relay.detach (code, this);

    attached = false;
    queue.clear();
}

template <class Stream>
void WebSocketSession<Stream>::read()
{
    ws.async_read (buffer,
                   [self = this->shared_from_this()] (error_code ec, std::size_t)
                   {
                       if (ec)
                           return self->leave();

                       if (self->ws.got_binary())
                       {
                           const auto data = self->buffer.cdata();
                           self->relay.fromPeer (self->code, self.get(), static_cast<const std::uint8_t*> (data.data()),
                                                 data.size());
                       }

                       // Text messages are consumed too, though not passed on; otherwise the next
                       // message would be appended to this one.
                       self->buffer.consume (self->buffer.size());
                       self->read();
                   });
}

template <class Stream>
void WebSocketSession<Stream>::write()
{
    // The packet being written stays held here, whatever happens to the queue meanwhile.
    inFlight = std::move (queue.front());
    queue.pop_front();

    ws.async_write (asio::buffer (*inFlight),
                    [self = this->shared_from_this()] (error_code ec, std::size_t)
                    {
                        // An empty inFlight is how deliver knows that no write is running.
                        self->inFlight.reset();

                        if (ec)
                            return self->leave();

                        if (! self->queue.empty())
                            self->write();
                    });
}

template class WebSocketSession<PlainStream>;
template class WebSocketSession<TlsStream>;
}
