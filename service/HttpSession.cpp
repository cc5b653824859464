/*
 * Runs one connection as a chain of asynchronous steps: read a header, ask for the verdict, read
 * the body in chunks, answer, and start again when the connection is kept alive. Each handler
 * holds a shared pointer to the session, so the session lives as long as a step is pending. The
 * steps follow one another and share the parser, request, verdict and chunk, which readHeader
 * renews where they belong to one request. A request that fails before its body is complete leaves
 * through answerEarly and closes the connection; a complete one goes through finish. An upgrade to
 * a WebSocket moves the stream out and ends the session.
 */
#include "HttpSession.h"

#include "HttpServer.h"
#include "WebSocketSession.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <limits>

namespace korvid::service
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace
{
using namespace std::chrono_literals;

// Also the longest a kept-alive connection may sit idle, as the wait for the next request starts
// with readHeader.
constexpr auto headerTimeout = 30s;
/** The longest wait for the next bytes of a body, or for the client to take an answer. */
constexpr auto transferTimeout = 60s;
constexpr std::size_t maxHeaderBytes = 16384;
constexpr std::size_t chunkBytes = 65536;
/** What is read and thrown away after an early answer, and how long for, before the connection closes. */
constexpr std::uint64_t maxDrainBytes = 64u << 20;
constexpr auto drainTimeout = 10s;

Answer tooBig()
{
    return Answer::message (413, "that file is too big for your account.");
}
}

template <class Stream>
HttpSession<Stream>::HttpSession (Stream&& s, HttpServer& srv, Peer p)
    : stream (std::move (s)), server (srv), service (srv.service()), peer (std::move (p)), chunk (chunkBytes),
      delay (beast::get_lowest_layer (stream).get_executor())
{
}

template <class Stream>
void HttpSession<Stream>::start()
{
    // Beast reads only what fits in the buffer (at least 512 bytes): give it room for a whole
    // chunk, or a large body arrives in small reads, each with its own handler allocation.
    buffer.reserve (chunkBytes);
    readHeader();
}

template <class Stream>
void HttpSession<Stream>::closeNow()
{
    // An answer waiting out its delay is cancelled too; its handler then gets an error and does
    // not send.
    delay.cancel();
    closeSocket (stream);
}

template <class Stream>
void HttpSession<Stream>::readHeader()
{
    // A Beast parser serves one message, so each request needs a new one. The buffer is not
    // cleared: it may already hold the start of the next request.
    parser.emplace();
    parser->header_limit (maxHeaderBytes);
    // Each route sets its own limit once the header is known (Beast's "no limit" is broken in
    // this version: it refuses every Content-Length).
    parser->body_limit (std::numeric_limits<std::uint64_t>::max());
    request = {};
    verdict = {};
    form.reset();
    reader.reset();
    uploader.reset();
    bodyBytes = 0;

    lowest().expires_after (headerTimeout);
    http::async_read_header (stream, buffer, *parser,
                             [self = this->shared_from_this()] (error_code ec, std::size_t) { self->onHeader (ec); });
}

template <class Stream>
void HttpSession<Stream>::onHeader (const error_code& ec)
{
    // This comes first because the normal end of a kept-alive connection, end_of_stream, is an
    // error code too and must not be answered with 400.
    if (clientWentAway (ec))
        return closeSocket (stream);

    if (ec == http::error::header_limit)
        return answerEarly (Answer::message (431, "the request's header is too large."));

    if (ec)
        return answerEarly (Answer::message (400, "the request is malformed."));

    const auto& head = parser->get();
    request.method = std::string (head.method_string());
    request.target = std::string (head.target());
    // "/api/upload?x=1" gives the path "/api/upload" and the query "x=1". Without a "?", q is npos
    // and the path is the whole target.
    const auto q = request.target.find ('?');
    request.path = request.target.substr (0, q);
    request.query = q == std::string::npos ? std::string {} : request.target.substr (q + 1);
    request.peerAddress = peer.address;
    request.fromLoopback = peer.loopback;

    for (const auto& field : head)
        request.headers.emplace_back (std::string (field.name_string()), std::string (field.value()));

    if (request.path.empty() || request.path.front() != '/' || head.version() < 10 || head.version() > 11)
        return answerEarly (Answer::message (400, "the request is malformed."));

    // Asked before any routing, since it can take the endpoint's place. A drop acts at once, while
    // stall and replace wait in bodyDone until the body has been read.
    verdict = service.verdictFor (request);

    if (verdict.action() == Verdict::Action::drop)
        return reset();

    if (request.path == "/ws" && beast::websocket::is_upgrade (head) && verdict.endpointRuns())
        return upgrade();

    if (request.path == "/api/upload" && request.method == "POST")
    {
        if (! startUpload())
            return;
    }
    else
    {
        // A discarded body is still read and counted against the limit, but not stored.
        use = verdict.endpointRuns() ? BodyUse::keep : BodyUse::discard;
        bodyLimit = Service::maxBodyBytes;
    }

    // Refuses a declared length before reading any of it. A chunked body declares none, so onBody
    // checks the running count as well.
    if (const auto length = parser->content_length(); length && *length > bodyLimit)
        return answerEarly (Answer::message (413, "the request is too large."));

    startBody();
}

/** Checks an upload before its body is read: the account, the form's type and its size. */
template <class Stream>
bool HttpSession<Stream>::startUpload()
{
    // Returning false means that an answer is already on its way, and the caller must not touch
    // the request again.
    const auto boundary = MultipartReader::boundaryOf (request.header ("Content-Type"));

    if (! verdict.endpointRuns())
    {
        // The test controls answer: read the form (for the log) but keep nothing.
        form = std::make_unique<UploadForm> (nullptr, INT64_MAX, verdict.log());
        reader = boundary ? std::make_unique<MultipartReader> (*boundary, *form) : nullptr;
        use = reader ? BodyUse::form : BodyUse::discard;
        // No size limit here, so that the verdict decides the answer and not a 413.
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

    if (! boundary)
    {
        answerEarly (Answer::message (400, "send the file as multipart/form-data."));
        return false;
    }

    // A negative limit counts as 0: cast directly, -1 would become 18446744073709551615. This
    // bounds the whole form with its boundaries and fields; the form is given the limit of the
    // file itself.
    bodyLimit = std::uint64_t (std::max<std::int64_t> (uploader->maxFileBytes, 0)) + Service::formAllowance;

    if (const auto length = parser->content_length(); length && *length > bodyLimit)
    {
        answerEarly (tooBig());
        return false;
    }

    form = std::make_unique<UploadForm> (&service.files(), uploader->maxFileBytes, verdict.log());
    reader = std::make_unique<MultipartReader> (*boundary, *form);
    use = BodyUse::form;
    return true;
}

template <class Stream>
void HttpSession<Stream>::startBody()
{
    // One deadline for the whole body, however it trickles in: the time its size needs at the
    // slowest rate taken, and the set time on top. A byte now and then does not keep it open.
    constexpr std::uint64_t largestCounted = std::uint64_t (1) << 40;
    // A body without a declared length gets the time for the largest one allowed. The cap of 2^40
    // bytes keeps a bodyLimit of UINT64_MAX from giving more seconds than the clock can add.
    const auto expected = std::min ({ parser->content_length().value_or (bodyLimit), bodyLimit, largestCounted });
    bodyDeadline = std::chrono::steady_clock::now() + server.limits().bodyTimeout
                   + std::chrono::seconds (expected / slowestBodyBytesPerSecond);

    // A request without a body is done already and gets no interim answer. The deadline is already
    // running while the 100 is sent.
    if (! parser->is_done() && equalsIgnoringCase (request.header ("Expect"), "100-continue"))
        return sendContinue();

    readBody();
}

template <class Stream>
void HttpSession<Stream>::sendContinue()
{
    // The write uses the response until it completes, so the handler holds it.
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

template <class Stream>
void HttpSession<Stream>::readBody()
{
    if (parser->is_done())
        return bodyDone();

    // The parser writes into chunk and lowers size by what it wrote, so both are set again before
    // every read.
    parser->get().body().data = chunk.data();
    parser->get().body().size = chunk.size();
    // The nearer deadline counts: with 20 seconds left for the body, this read gets 20 and not 60.
    lowest().expires_at (std::min (bodyDeadline, std::chrono::steady_clock::now() + transferTimeout));
    http::async_read_some (stream, buffer, *parser,
                           [self = this->shared_from_this()] (error_code ec, std::size_t) { self->onBody (ec); });
}

template <class Stream>
void HttpSession<Stream>::onBody (error_code ec)
{
    // need_buffer only says that chunk is full, which is normal for a body longer than one chunk.
    if (ec == http::error::need_buffer)
        ec = {};

    if (clientWentAway (ec))
        return closeSocket (stream); // a partial upload leaves nothing behind

    if (ec)
        return answerEarly (Answer::message (400, "the request body is malformed."));

    // What is left of size is the unused part: 65536 less 45536 left gives 20000 bytes read.
    const auto got = chunk.size() - parser->get().body().size;
    bodyBytes += got;

    // Checked before the bytes are stored or fed, so a kept body never grows past the limit.
    // Exactly bodyLimit bytes still pass.
    if (bodyBytes > bodyLimit)
        return answerEarly (use == BodyUse::form && uploader ? tooBig()
                                                             : Answer::message (413, "the request is too large."));

    if (use == BodyUse::keep)
        request.body.append (reinterpret_cast<const char*> (chunk.data()), got);

    if (use == BodyUse::form && ! reader->feed (chunk.data(), got))
    {
        if (form->fileTooBig())
            return answerEarly (tooBig());

        // The form's own refusal goes before the reader's error, which is used when the form gave
        // none.
        const auto& why = form->refusal().empty() ? reader->error() : form->refusal();
        return answerEarly (Answer::message (400, why));
    }

    readBody();
}

template <class Stream>
void HttpSession<Stream>::bodyDone()
{
    if (use == BodyUse::keep)
        verdict.logBody (request.body);

    // Tested before the verdict is applied, so a form that is cut short gets a 400 even where the
    // verdict would stall or replace the answer.
    if (use == BodyUse::form && ! reader->complete())
        return answerEarly (Answer::message (400, "the form ended before its closing boundary."));

    switch (verdict.action())
    {
        case Verdict::Action::stall:
            return stall();

        case Verdict::Action::replace:
            return finish (verdict.replacement());

        case Verdict::Action::drop:
        case Verdict::Action::serve:
            break;
    }

    if (use == BodyUse::form)
    {
        auto answer = service.finishUpload (*uploader, *form);
        // Released here, so that the form does not stay around through a delayed answer.
        form.reset();
        return finish (std::move (answer));
    }

    // The answer may come later; the callback's shared pointer keeps the session alive until then,
    // though no read or write is pending.
    service.handle (request, [self = this->shared_from_this()] (Answer answer) { self->finish (std::move (answer)); });
}

/** Accepts the request and never answers, until the client gives up. */
template <class Stream>
void HttpSession<Stream>::stall()
{
    // The read is there to notice the client closing; what it sends is thrown away. With no
    // deadline, only an error or closeNow ends the wait.
    lowest().expires_never();
    stream.async_read_some (asio::buffer (chunk),
                            [self = this->shared_from_this()] (error_code ec, std::size_t)
                            {
                                if (ec)
                                    return closeSocket (self->stream);

                                self->stall();
                            });
}

template <class Stream>
void HttpSession<Stream>::finish (Answer answer)
{
    // Omissions and the delay apply to answers that come this way; those from answerEarly go
    // straight to send.
    verdict.omitFrom (answer);

    if (verdict.delay().count() <= 0)
        return send (std::move (answer), false);

    delay.expires_after (verdict.delay());
    delay.async_wait (
        [self = this->shared_from_this(), answer = std::move (answer)] (error_code ec) mutable
        {
            if (ec)
                return closeSocket (self->stream);

            self->send (std::move (answer), false);
        });
}

/** Answers before the body has been read (or when it cannot be): the connection closes after the
    answer, and what the client still sends is read and dropped so that it sees the answer. */
template <class Stream>
void HttpSession<Stream>::answerEarly (Answer answer)
{
    // The answer owns its text, so an error message taken from the form or the reader outlives
    // them.
    form.reset();
    reader.reset();
    answer.close = true;
    send (std::move (answer), true);
}

template <class Stream>
void HttpSession<Stream>::send (Answer answer, bool drainAfter)
{
    verdict.logStatus (answer.status);

    auto res = std::make_shared<http::response<http::string_body>> (http::status (answer.status), 11);
    res->set (http::field::server, "orvo-service");
    res->set (http::field::content_type, answer.contentType);

    // insert keeps fields with the same name side by side, where set would replace the earlier
    // one.
    for (const auto& [name, value] : answer.headers)
        res->insert (name, value);

    res->body() = std::move (answer.body);
    // The parser can be asked about keep-alive only once the header is complete, which it is not
    // after a malformed or oversized one; such a connection closes.
    const bool keepAlive = ! answer.close && parser && parser->is_header_done() && parser->keep_alive();
    res->keep_alive (keepAlive);
    // Sets Content-Length from the body, so it must follow the body's assignment. A client on a
    // kept-alive connection needs it to know where the answer ends.
    res->prepare_payload();

    lowest().expires_after (transferTimeout);
    http::async_write (stream, *res,
                       [self = this->shared_from_this(), res, keepAlive, drainAfter] (error_code ec, std::size_t)
                       {
                           if (ec)
                               return closeSocket (self->stream);

                           // Closing with unread bytes can make TCP send a reset, which may
                           // destroy the answer before the client has read it.
                           if (drainAfter)
                           {
                               // Our end is done: the client sees the close at once.
                               error_code ignored;
                               self->lowest().socket().shutdown (tcp::socket::shutdown_send, ignored);
                               // Set once for the whole drain and not renewed per read, so a slow
                               // sender cannot stretch it.
                               self->lowest().expires_after (drainTimeout);
                               return self->drain (0);
                           }

                           if (! keepAlive)
                               return closeSocket (self->stream);

                           self->readHeader();
                       });
}

template <class Stream>
void HttpSession<Stream>::drain (std::uint64_t dropped)
{
    // The count travels as an argument from read to read: 67108864 bytes are still accepted, and
    // one more closes the connection.
    if (dropped > maxDrainBytes)
        return closeSocket (stream);

    stream.async_read_some (asio::buffer (chunk),
                            [self = this->shared_from_this(), dropped] (error_code ec, std::size_t n)
                            {
                                if (ec)
                                    return closeSocket (self->stream);

                                self->drain (dropped + n);
                            });
}

/** Closes with a reset rather than a close: the client sees the connection refused, not an empty answer. */
template <class Stream>
void HttpSession<Stream>::reset()
{
    error_code ignored;
    lowest().socket().set_option (asio::socket_base::linger (true, 0), ignored);
    closeSocket (stream);
}

template <class Stream>
void HttpSession<Stream>::upgrade()
{
    const auto query = parseQuery (request.query);
    const auto code = query ? valueOf (*query, "c") : std::nullopt;

    // A query that cannot be parsed, a missing code and one outside 1 to 64 bytes get the same
    // answer. All refusals must come before the stream is moved, as they are written to it.
    if (! code || code->empty() || code->size() > 64)
        return answerEarly (Answer::message (400, "give the live code as \"c\"."));

    // A code nobody registered has nothing to carry.
    if (! server.relay().isLive (*code))
        return answerEarly (Answer::message (404, "that stream is not live."));

    verdict.logStatus (101);

    // From here the stream belongs to the new session, and nothing more may be read or written
    // through this one. The parser still holds the request that the WebSocket handshake needs.
    auto session = std::make_shared<WebSocketSession<Stream>> (std::move (stream), server.relay(), *code);
    server.handOver (*this, session);
    session->start (parser->get());
}

// The member templates are defined in this source file, so the two stream kinds are instantiated
// here for other sources to link against.
template class HttpSession<PlainStream>;
template class HttpSession<TlsStream>;
}
