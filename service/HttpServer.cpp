#include "HttpServer.h"

#include "MultipartReader.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <limits>
#include <type_traits>

namespace korvid::service
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace
{
using namespace std::chrono_literals;

constexpr auto headerTimeout = 30s;
constexpr auto transferTimeout = 60s;
constexpr std::size_t maxHeaderBytes = 16384;
constexpr std::size_t chunkBytes = 65536;
/** What is read and thrown away after an early answer, before the connection closes. */
constexpr std::uint64_t maxDrainBytes = 64u << 20;

template <class Stream>
void closeSocket (Stream& stream)
{
    error_code ec;
    auto& socket = beast::get_lowest_layer (stream).socket();
    socket.shutdown (tcp::socket::shutdown_both, ec);
    socket.close (ec);
}

//==============================================================================
/** One WebSocket client of a live code: packets from the relay queue up here and go out in order;
    a client that cannot keep up loses packets, it never holds up the relay or other clients. */
template <class Stream>
class WebSocketSession final : public RelayPeer,
                               public Closable,
                               public std::enable_shared_from_this<WebSocketSession<Stream>>
{
public:
    static constexpr std::size_t maxQueued = 256;

    WebSocketSession (Stream&& stream, Relay& r, std::string c)
        : ws (std::move (stream)), relay (r), code (std::move (c))
    {
    }

    ~WebSocketSession() override { leave(); }

    template <class Body>
    void start (const http::request<Body>& upgrade)
    {
        beast::get_lowest_layer (ws).expires_never();
        ws.set_option (websocket::stream_base::timeout::suggested (beast::role_type::server));
        ws.read_message_max (65536);
        ws.binary (true);
        ws.async_accept (upgrade,
                         [self = this->shared_from_this()] (error_code ec)
                         {
                             if (ec)
                                 return;

                             self->relay.attach (self->code, self.get());
                             self->attached = true;
                             self->read();
                         });
    }

    void deliver (const Packet& packet) override
    {
        if (queue.size() >= maxQueued)
            return;

        queue.push_back (packet);

        if (! inFlight)
            write();
    }

    void closeNow() override
    {
        leave();
        closeSocket (ws.next_layer());
    }

private:
    void leave()
    {
        if (attached)
            relay.detach (code, this);

        attached = false;
        queue.clear();
    }

    void read()
    {
        ws.async_read (buffer,
                       [self = this->shared_from_this()] (error_code ec, std::size_t)
                       {
                           if (ec)
                               return self->leave();

                           if (self->ws.got_binary())
                           {
                               const auto data = self->buffer.cdata();
                               self->relay.fromPeer (self->code, static_cast<const std::uint8_t*> (data.data()),
                                                     data.size());
                           }

                           self->buffer.consume (self->buffer.size());
                           self->read();
                       });
    }

    void write()
    {
        // The packet being written stays held here, whatever happens to the queue meanwhile.
        inFlight = std::move (queue.front());
        queue.pop_front();

        ws.async_write (asio::buffer (*inFlight),
                        [self = this->shared_from_this()] (error_code ec, std::size_t)
                        {
                            self->inFlight.reset();

                            if (ec)
                                return self->leave();

                            if (! self->queue.empty())
                                self->write();
                        });
    }

    websocket::stream<Stream> ws;
    Relay& relay;
    std::string code;
    beast::flat_buffer buffer;
    std::deque<Packet> queue;
    Packet inFlight;
    bool attached = false;
};

//==============================================================================
/** One HTTP connection: requests are read and answered one after the other. */
template <class Stream>
class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession<Stream>>
{
public:
    HttpSession (Stream&& s, HttpServer& srv, Service& svc, Relay& r, bool loopbackPeer)
        : stream (std::move (s)), server (srv), service (svc), relay (r), fromLoopback (loopbackPeer),
          chunk (chunkBytes), delay (beast::get_lowest_layer (stream).get_executor())
    {
    }

    void start()
    {
        // Beast reads only what fits in the buffer (at least 512 bytes): give it room for a whole
        // chunk, or a large body arrives in small reads, each with its own handler allocation.
        buffer.reserve (chunkBytes);
        readHeader();
    }

    void closeNow() override
    {
        delay.cancel();
        closeSocket (stream);
    }

private:
    enum class BodyUse
    {
        keep,   // into request.body (bounded)
        form,   // through the multipart reader
        discard // read and dropped
    };

    auto& lowest() { return beast::get_lowest_layer (stream); }

    void readHeader()
    {
        parser.emplace();
        parser->header_limit (maxHeaderBytes);
        // Each route sets its own limit once the header is known (Beast's "no limit" is broken in
        // this version: it refuses every Content-Length).
        parser->body_limit (std::numeric_limits<std::uint64_t>::max());
        request = {};
        logged.reset();
        rule.reset();
        form.reset();
        reader.reset();
        uploader.reset();
        bodyBytes = 0;

        lowest().expires_after (headerTimeout);
        http::async_read_header (stream, buffer, *parser,
                                 [self = this->shared_from_this()] (error_code ec, std::size_t)
                                 { self->onHeader (ec); });
    }

    void onHeader (error_code ec)
    {
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout
            || ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
            return closeSocket (stream);

        if (ec == http::error::header_limit)
            return answerEarly (Answer::message (431, "the request's header is too large."));

        if (ec)
            return answerEarly (Answer::message (400, "the request is malformed."));

        const auto& head = parser->get();
        request.method = std::string (head.method_string());
        request.target = std::string (head.target());
        const auto q = request.target.find ('?');
        request.path = request.target.substr (0, q);
        request.query = q == std::string::npos ? std::string {} : request.target.substr (q + 1);
        request.fromLoopback = fromLoopback;

        for (const auto& field : head)
            request.headers.emplace_back (std::string (field.name_string()), std::string (field.value()));

        if (request.path.empty() || request.path.front() != '/' || head.version() < 10 || head.version() > 11)
            return answerEarly (Answer::message (400, "the request is malformed."));

        auto& controls = service.controls();

        if (service.controlsEnabled() && request.path.rfind ("/_test/", 0) != 0)
        {
            logged = controls.log (request, service.clock().nowMs());
            rule = controls.ruleFor (request.method, request.path);
        }

        if (rule && rule->drop)
        {
            // Reset rather than close: the client sees the connection refused, not an empty answer.
            error_code ignored;
            lowest().socket().set_option (asio::socket_base::linger (true, 0), ignored);
            return closeSocket (stream);
        }

        const bool overridden = rule && rule->overridesAnswer();

        if (request.path == "/ws" && websocket::is_upgrade (head) && ! overridden)
            return upgrade();

        if (request.path == "/api/upload" && request.method == "POST")
        {
            if (! startUpload (overridden))
                return;
        }
        else
        {
            use = overridden ? BodyUse::discard : BodyUse::keep;
            bodyLimit = Service::maxBodyBytes;
        }

        if (const auto length = parser->content_length(); length && *length > bodyLimit)
            return answerEarly (Answer::message (413, "the request is too large."));

        if (! parser->is_done() && equalsIgnoringCase (request.header ("Expect"), "100-continue"))
            return sendContinue();

        readBody();
    }

    /** Checks an upload before its body is read: the account, the form's type and its size. */
    bool startUpload (bool overridden)
    {
        if (overridden)
        {
            // The answer comes from a test rule: read the form (for the log) but keep nothing.
            const auto boundary = MultipartReader::boundaryOf (request.header ("Content-Type"));
            form = std::make_unique<UploadForm> (nullptr, INT64_MAX, logged);
            reader = boundary ? std::make_unique<MultipartReader> (*boundary, *form) : nullptr;
            use = reader ? BodyUse::form : BodyUse::discard;
            bodyLimit = UINT64_MAX;
            return true;
        }

        Answer refusal;
        uploader = service.authorise (request, TokenKind::account, refusal);

        if (! uploader)
        {
            answerEarly (refusal);
            return false;
        }

        const auto boundary = MultipartReader::boundaryOf (request.header ("Content-Type"));

        if (! boundary)
        {
            answerEarly (Answer::message (400, "send the file as multipart/form-data."));
            return false;
        }

        bodyLimit = std::uint64_t (std::max<std::int64_t> (uploader->maxFileBytes, 0)) + Service::formAllowance;

        if (const auto length = parser->content_length(); length && *length > bodyLimit)
        {
            answerEarly (tooBig());
            return false;
        }

        form = std::make_unique<UploadForm> (&service.files(), uploader->maxFileBytes, logged);
        reader = std::make_unique<MultipartReader> (*boundary, *form);
        use = BodyUse::form;
        return true;
    }

    static Answer tooBig() { return Answer::message (413, "that file is too big for your account."); }

    void sendContinue()
    {
        auto res = std::make_shared<http::response<http::empty_body>> (http::status::continue_, 11);
        lowest().expires_after (transferTimeout);
        http::async_write (stream, *res,
                           [self = this->shared_from_this(), res] (error_code ec, std::size_t)
                           {
                               if (ec)
                                   return closeSocket (self->stream);

                               self->readBody();
                           });
    }

    void readBody()
    {
        if (parser->is_done())
            return bodyDone();

        parser->get().body().data = chunk.data();
        parser->get().body().size = chunk.size();
        lowest().expires_after (transferTimeout);
        http::async_read_some (stream, buffer, *parser,
                               [self = this->shared_from_this()] (error_code ec, std::size_t) { self->onBody (ec); });
    }

    void onBody (error_code ec)
    {
        if (ec == http::error::need_buffer)
            ec = {};

        if (ec == asio::error::eof || ec == http::error::partial_message || ec == beast::error::timeout
            || ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
            return closeSocket (stream); // the client went away; a partial upload leaves nothing behind

        if (ec)
            return answerEarly (Answer::message (400, "the request body is malformed."));

        const auto got = chunk.size() - parser->get().body().size;
        bodyBytes += got;

        if (bodyBytes > bodyLimit)
            return answerEarly (use == BodyUse::form && uploader ? tooBig()
                                                                 : Answer::message (413, "the request is too large."));

        if (use == BodyUse::keep)
            request.body.append (reinterpret_cast<const char*> (chunk.data()), got);

        if (use == BodyUse::form && ! reader->feed (chunk.data(), got))
        {
            if (form->fileTooBig())
                return answerEarly (tooBig());

            const auto& why = form->refusal().empty() ? reader->error() : form->refusal();
            return answerEarly (Answer::message (400, why));
        }

        readBody();
    }

    void bodyDone()
    {
        if (logged && use == BodyUse::keep)
            logged->body = request.body.substr (0, TestControls::maxLoggedBody);

        if (use == BodyUse::form && ! reader->complete())
            return answerEarly (Answer::message (400, "the form ended before its closing boundary."));

        if (rule && rule->stall)
            return stall();

        if (rule && rule->overridesAnswer())
            return finish (rule->replacement());

        if (use == BodyUse::form)
        {
            auto answer = service.finishUpload (*uploader, *form);
            form.reset();
            return finish (std::move (answer));
        }

        service.handle (request,
                        [self = this->shared_from_this()] (Answer answer) { self->finish (std::move (answer)); });
    }

    /** Accepts the request and never answers, until the client gives up. */
    void stall()
    {
        lowest().expires_never();
        stream.async_read_some (asio::buffer (chunk),
                                [self = this->shared_from_this()] (error_code ec, std::size_t)
                                {
                                    if (ec)
                                        return closeSocket (self->stream);

                                    self->stall();
                                });
    }

    void finish (Answer answer)
    {
        if (rule && ! rule->overridesAnswer())
            rule->applyOmissions (answer);

        if (! rule || rule->delayMs <= 0)
            return send (std::move (answer), false);

        delay.expires_after (std::chrono::milliseconds (rule->delayMs));
        delay.async_wait (
            [self = this->shared_from_this(), answer = std::move (answer)] (error_code ec) mutable
            {
                if (ec)
                    return closeSocket (self->stream);

                self->send (std::move (answer), false);
            });
    }

    /** Answers before the body has been read (or when it cannot be): the connection closes after
        the answer, and what the client still sends is read and dropped so that it sees the answer. */
    void answerEarly (Answer answer)
    {
        form.reset();
        reader.reset();
        answer.close = true;
        send (std::move (answer), true);
    }

    void send (Answer answer, bool drainAfter)
    {
        if (logged)
            logged->status = answer.status;

        auto res = std::make_shared<http::response<http::string_body>> (http::status (answer.status), 11);
        res->set (http::field::server, "orvo-service");
        res->set (http::field::content_type, answer.contentType);

        for (const auto& [name, value] : answer.headers)
            res->insert (name, value);

        res->body() = std::move (answer.body);
        const bool keepAlive = ! answer.close && parser && parser->is_header_done() && parser->keep_alive();
        res->keep_alive (keepAlive);
        res->prepare_payload();

        lowest().expires_after (transferTimeout);
        http::async_write (stream, *res,
                           [self = this->shared_from_this(), res, keepAlive, drainAfter] (error_code ec, std::size_t)
                           {
                               if (ec)
                                   return closeSocket (self->stream);

                               if (drainAfter)
                               {
                                   // Our end is done: the client sees the close at once.
                                   error_code ignored;
                                   self->lowest().socket().shutdown (tcp::socket::shutdown_send, ignored);
                                   return self->drain (0);
                               }

                               if (! keepAlive)
                                   return closeSocket (self->stream);

                               self->readHeader();
                           });
    }

    void drain (std::uint64_t dropped)
    {
        if (dropped > maxDrainBytes)
            return closeSocket (stream);

        lowest().expires_after (5s);
        stream.async_read_some (asio::buffer (chunk),
                                [self = this->shared_from_this(), dropped] (error_code ec, std::size_t n)
                                {
                                    if (ec)
                                        return closeSocket (self->stream);

                                    self->drain (dropped + n);
                                });
    }

    void upgrade()
    {
        const auto query = parseQuery (request.query);
        const auto code = query ? valueOf (*query, "c") : std::nullopt;

        if (! code || code->empty() || code->size() > 64)
            return answerEarly (Answer::message (400, "give the live code as \"c\"."));

        if (logged)
            logged->status = 101;

        auto session = std::make_shared<WebSocketSession<Stream>> (std::move (stream), relay, *code);

        if (! server.track (session))
            return;

        session->start (parser->get());
    }

    Stream stream;
    HttpServer& server;
    Service& service;
    Relay& relay;
    bool fromLoopback;

    beast::flat_buffer buffer;
    std::vector<std::uint8_t> chunk;
    asio::steady_timer delay;
    std::optional<http::request_parser<http::buffer_body>> parser;

    Request request;
    std::shared_ptr<LoggedRequest> logged;
    std::optional<ControlRule> rule;
    BodyUse use = BodyUse::keep;
    std::uint64_t bodyLimit = 0;
    std::uint64_t bodyBytes = 0;
    std::optional<Account> uploader;
    std::unique_ptr<UploadForm> form;
    std::unique_ptr<MultipartReader> reader;
};

/** A TLS connection until its handshake is done; then it becomes an HTTP session. */
class TlsHandshake final : public Closable, public std::enable_shared_from_this<TlsHandshake>
{
public:
    TlsHandshake (tcp::socket socket, asio::ssl::context& tls, HttpServer& srv, Service& svc, Relay& r, bool loopback)
        : stream (std::move (socket), tls), server (srv), service (svc), relay (r), fromLoopback (loopback)
    {
    }

    void start()
    {
        beast::get_lowest_layer (stream).expires_after (headerTimeout);
        stream.async_handshake (asio::ssl::stream_base::server,
                                [self = shared_from_this()] (error_code ec)
                                {
                                    if (ec)
                                        return closeSocket (self->stream);

                                    auto session = std::make_shared<HttpSession<TlsStream>> (
                                        std::move (self->stream), self->server, self->service, self->relay,
                                        self->fromLoopback);

                                    if (self->server.track (session))
                                        session->start();
                                });
    }

    void closeNow() override { closeSocket (stream); }

private:
    TlsStream stream;
    HttpServer& server;
    Service& service;
    Relay& relay;
    bool fromLoopback;
};
}

HttpServer::HttpServer (asio::io_context& l, Service& s, Relay& r, asio::ssl::context* t)
    : service (s), relay (r), tls (t), acceptor (l)
{
}

bool HttpServer::listen (const tcp::endpoint& endpoint, std::string& error)
{
    error_code ec;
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
    return acceptor.local_endpoint (ec).port();
}

bool HttpServer::track (const std::shared_ptr<Closable>& connection)
{
    connections.erase (
        std::remove_if (connections.begin(), connections.end(), [] (const auto& weak) { return weak.expired(); }),
        connections.end());

    if (connections.size() >= maxConnections)
    {
        connection->closeNow();
        return false;
    }

    connections.push_back (connection);
    return true;
}

void HttpServer::close()
{
    error_code ec;
    acceptor.close (ec);

    for (const auto& weak : connections)
        if (const auto connection = weak.lock())
            connection->closeNow();

    connections.clear();
}

void HttpServer::accept()
{
    acceptor.async_accept (
        [this] (error_code ec, tcp::socket socket)
        {
            if (ec == asio::error::operation_aborted || ! acceptor.is_open())
                return;

            if (! ec)
            {
                error_code peerError;
                const auto peer = socket.remote_endpoint (peerError);
                const bool loopback = ! peerError && peer.address().is_loopback();

                if (tls != nullptr)
                {
                    auto handshake =
                        std::make_shared<TlsHandshake> (std::move (socket), *tls, *this, service, relay, loopback);

                    if (track (handshake))
                        handshake->start();
                }
                else
                {
                    auto session = std::make_shared<HttpSession<PlainStream>> (PlainStream (std::move (socket)), *this,
                                                                               service, relay, loopback);

                    if (track (session))
                        session->start();
                }
            }

            accept();
        });
}
}
