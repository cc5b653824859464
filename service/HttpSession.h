#pragma once
// One HTTP connection, plain or TLS: requests read and answered one after the other. The session
// reads and writes; what to answer is the service's (Service::handle, or authorise and
// finishUpload for an upload, whose form streams to disk as it arrives). The test controls decide
// each request once, right after its header; an upgrade on "/ws" becomes a WebSocket session.

#include "Connection.h"
#include "MultipartReader.h"
#include "Service.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace korvid::service
{
class HttpServer;

template <class Stream>
class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession<Stream>>
{
public:
    /** The slowest a body may arrive on average: its deadline allows its size at this rate. */
    static constexpr std::uint64_t slowestBodyBytesPerSecond = 65536;

    HttpSession (Stream&& stream, HttpServer& server, Peer peer);

    void start();
    void closeNow() override;

private:
    enum class BodyUse
    {
        keep,   // into request.body (bounded)
        form,   // through the multipart reader
        discard // read and dropped
    };

    auto& lowest() { return boost::beast::get_lowest_layer (stream); }

    void readHeader();
    void onHeader (const boost::system::error_code& ec);
    bool startUpload();
    void sendContinue();
    void startBody();
    void readBody();
    void onBody (boost::system::error_code ec);
    void bodyDone();
    void stall();
    void finish (Answer answer);
    void answerEarly (Answer answer);
    void send (Answer answer, bool drainAfter);
    void drain (std::uint64_t dropped);
    void upgrade();
    void reset();

    Stream stream;
    HttpServer& server;
    Service& service;
    Peer peer;

    boost::beast::flat_buffer buffer;
    std::vector<std::uint8_t> chunk;
    boost::asio::steady_timer delay;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser;

    Request request;
    Verdict verdict;
    BodyUse use = BodyUse::keep;
    std::uint64_t bodyLimit = 0;
    std::uint64_t bodyBytes = 0;
    std::chrono::steady_clock::time_point bodyDeadline;
    std::optional<Account> uploader;
    std::unique_ptr<UploadForm> form;
    std::unique_ptr<MultipartReader> reader;
};

extern template class HttpSession<PlainStream>;
extern template class HttpSession<TlsStream>;
}
