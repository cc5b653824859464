/*
 * Runs WebSocketClient against scripted far ends on loopback sockets and checks what its callbacks
 * report. ScriptedServer listens from its constructor on, so its port is known before the client
 * connects; serve or serveRaw then starts a thread that accepts one connection and runs the
 * script, and the destructor joins that thread. Scripts passed to serve talk through ServerSide,
 * which hides whether TLS lies beneath. Seen gathers the callbacks under a lock, and the test
 * thread waits on it for a condition.
 */
#include "platform/WebSocketClient.h"

#include "tests/support/TestSupport.h"
#include "tests/support/TestTls.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using korvid::WebSocketClient;

namespace
{
using Bytes = std::vector<std::uint8_t>;

/** What the far end does on one accepted WebSocket, plain or TLS alike. */
class ServerSide
{
public:
    virtual ~ServerSide() = default;
    // The default count lives only here. Default arguments follow the static type, so a call made
    // directly on a ServerSideOf has to pass it, as the IPv6 test does.
    virtual void sendBinary (const Bytes& bytes, int fragments = 1) = 0;
    virtual void sendText (const std::string& text) = 0;
    virtual void ping() = 0;
    virtual void closeNormally() = 0;
    /** Reads until the client's close arrives; its close code, 0 when the connection just ended. */
    virtual int awaitClientClose() = 0;
    virtual void reset() = 0; // TCP reset, no close frame
};

// One body serves both stream types, since Beast gives plain and TLS WebSockets the same calls.
template <typename Socket>
class ServerSideOf final : public ServerSide
{
public:
    explicit ServerSideOf (Socket& s) : ws (s) {}

    void sendBinary (const Bytes& bytes, int fragments) override
    {
        // The message type is a setting that stays on the stream, so both senders set it each
        // time. Otherwise a binary message sent after a text one would go out as text.
        ws.binary (true);
        // Rounds down, and the last fragment takes the remainder: 10 bytes in 3 fragments go as 3,
        // 3 and 4. The count must be at least 1, as 0 would divide by zero.
        const auto piece = bytes.size() / (size_t) fragments;

        for (int f = 0; f < fragments; ++f)
        {
            const auto start = piece * (size_t) f;
            const auto size = f == fragments - 1 ? bytes.size() - start : piece;
            // Only the last call finishes the message, so the client has to hold the earlier
            // pieces and join them.
            ws.write_some (f == fragments - 1, asio::buffer (bytes.data() + start, size));
        }
    }

    void sendText (const std::string& text) override
    {
        ws.text (true);
        ws.write (asio::buffer (text));
    }

    void ping() override { ws.ping ({}); }
    // Beast sends the close frame and then reads until the peer's close arrives, so the script
    // does not end before the client has answered.
    void closeNormally() override { ws.close (websocket::close_code::normal); }

    int awaitClientClose() override
    {
        beast::flat_buffer buffer;
        beast::error_code ec;

        // Only an error ends the loop; messages that arrive before it are read and ignored.
        while (! ec)
            ws.read (buffer, ec);

        // Beast reports a received close frame as error::closed, and reason() then holds the code
        // the client sent, 1000 for a normal close.
        return ec == websocket::error::closed ? (int) ws.reason().code : 0;
    }

    void reset() override
    {
        auto& socket = beast::get_lowest_layer (ws);
        // Lingering for zero seconds makes close drop unsent data and send a reset in place of the
        // usual orderly end. Bytes sent just before may therefore never reach the client, so a
        // test using this should count closes, not messages.
        socket.set_option (asio::socket_base::linger (true, 0));
        socket.close();
    }

private:
    // Not owned. The stream is declared just before this object in the same scope, so it outlives
    // it.
    Socket& ws;
};

/** One scripted far end on 127.0.0.1 (or another loopback address): accepts one connection and runs
    the script on it. */
class ScriptedServer
{
public:
    using Script = std::function<void (ServerSide&)>;
    using RawScript = std::function<void (tcp::socket&)>;

    // Port 0 lets the system pick a free one. The acceptor is already listening when this returns,
    // so a client may connect before the thread reaches accept. An address the machine lacks
    // throws, which the IPv6 test relies on to skip itself. Without certificates the server is
    // plain and otherHost has no effect.
    explicit ScriptedServer (const korvid::test::TestCertificates* certificates = nullptr, bool otherHost = false,
                             const char* listenAddress = "127.0.0.1")
        : acceptor (io, tcp::endpoint (asio::ip::make_address (listenAddress), 0))
    {
        if (certificates != nullptr)
        {
            tls.emplace (asio::ssl::context::tls_server);
            const auto cert = otherHost ? certificates->otherHostCertificate() : certificates->localCertificate();
            const auto key = otherHost ? certificates->otherHostKey() : certificates->localKey();
            tls->use_certificate_chain_file (cert.getFullPathName().toStdString());
            tls->use_private_key_file (key.getFullPathName().toStdString(), asio::ssl::context::pem);
        }
    }

    // Destroying a joinable std::thread would terminate the program, and the thread uses the
    // members below. Once serve or serveRaw was called, a client has to connect, or accept and
    // this join would not return.
    ~ScriptedServer()
    {
        if (thread.joinable())
            thread.join();
    }

    int port() const { return acceptor.local_endpoint().port(); }

    /** Upgrades the next connection and runs the script on it. */
    void serve (Script script)
    {
        // Start a server only once, by serve or serveRaw: assigning to a thread that is still
        // joinable terminates the program. The script moves into the lambda, but what it captured
        // by reference must live as long as it runs.
        thread = std::thread ([this, script = std::move (script)] {
            tcp::socket socket (io);
            beast::error_code ec;
            acceptor.accept (socket, ec);

            if (ec)
                return;

            if (tls)
            {
                websocket::stream<beast::ssl_stream<tcp::socket>> ws (std::move (socket), *tls);
                // TLS comes first, then the WebSocket upgrade inside it. A client that rejects the
                // certificate breaks off, one of the two steps fails, and the script is not run.
                ws.next_layer().handshake (asio::ssl::stream_base::server, ec);

                if (! ec)
                    ws.accept (ec);

                if (! ec)
                {
                    ServerSideOf<decltype (ws)> side (ws);
                    script (side);
                }
            }
            else
            {
                websocket::stream<tcp::socket> ws (std::move (socket));
                ws.accept (ec);

                if (! ec)
                {
                    ServerSideOf<decltype (ws)> side (ws);
                    script (side);
                }
            }
        });
    }

    /** Runs a raw script on the next connection (no upgrade): for answers that are not WebSocket. */
    void serveRaw (RawScript script)
    {
        // The socket closes when the script returns, so a script has to stay in its body for as
        // long as the connection should remain open.
        thread = std::thread ([this, script = std::move (script)] {
            tcp::socket socket (io);
            beast::error_code ec;
            acceptor.accept (socket, ec);

            if (! ec)
                script (socket);
        });
    }

private:
    // Declared before the acceptor, which is built on it. It is never run, because the server side
    // uses blocking calls only.
    asio::io_context io;
    tcp::acceptor acceptor;
    // Empty for a plain server; serve picks the stream type by it.
    std::optional<asio::ssl::context> tls;
    std::thread thread;
};

/** What a client saw, gathered from its callbacks. */
struct Seen
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> messages;
    int opens = 0, closes = 0;

    void attach (WebSocketClient& client)
    {
        // Attach before connect, as onOpen is called in the course of it.
        client.onOpen = [this] { update ([this] { ++opens; }); };
        client.onClose = [this] { update ([this] { ++closes; }); };
        client.onMessage = [this] (const std::uint8_t* data, std::size_t size) {
            // Copies the bytes, so the record does not depend on how long the client's pointer
            // stays valid.
            update ([&] { messages.emplace_back (data, data + size); });
        };
    }

    template <typename Change>
    void update (Change change)
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            change();
        }
        // Notifies after the lock is released, so a woken waiter can take it at once.
        changed.notify_all();
    }

    // The condition runs with the lock held: it may read the fields directly but must not call
    // update, which would lock the same mutex again. Something that happened before the call is
    // not missed, since the condition is checked before any waiting. The result is false only when
    // it still fails at the timeout.
    bool waitFor (std::function<bool()> condition, int ms = 5000)
    {
        std::unique_lock<std::mutex> sl (lock);
        return changed.wait_for (sl, std::chrono::milliseconds (ms), condition);
    }
};

// Values wrap at 256: with seed 1, byte 40 is 281 - 256 = 25. As 7 is odd, a run repeats only
// after 256 bytes, so most lost, doubled or swapped pieces show up. Different seeds tell messages
// apart.
Bytes pattern (std::size_t size, std::uint8_t seed)
{
    Bytes b (size);

    for (std::size_t i = 0; i < size; ++i)
        b[i] = (std::uint8_t) (i * 7 + seed);

    return b;
}

// The host goes in as given, so an IPv6 literal would have to bring its own brackets.
std::string url (const char* scheme, int port, const char* host = "127.0.0.1")
{
    return std::string (scheme) + "://" + host + ":" + std::to_string (port) + "/ws?c=hlvry-abc";
}
}

TEST (WebSocketClient, JoinsFragmentsDropsTextAndAnswersPings)
{
    ScriptedServer server;
    const auto first = pattern (1084, 1), second = pattern (20000, 2);
    // -1 means the script has not finished; 0 is taken, as awaitClientClose returns it for an end
    // without a close frame.
    std::atomic<int> closeCode { -1 };

    server.serve ([&] (ServerSide& side) {
        side.sendBinary (first, 1);
        side.sendText ("hello");
        side.ping();
        side.sendBinary (second, 5);
        closeCode = side.awaitClientClose();
    });

    WebSocketClient client;
    Seen seen;
    seen.attach (client);
    ASSERT_TRUE (client.connect (url ("WS", server.port())));
    // Read without waiting: onOpen must have been called by the time connect returns true.
    EXPECT_EQ (seen.opens, 1);
    EXPECT_FALSE (client.connect (url ("ws", server.port()))) << "already open";
    EXPECT_TRUE (client.isOpen());

    // The text went out between the two binary messages, so if the client delivered it, it would
    // take the place of the second one here.
    ASSERT_TRUE (seen.waitFor ([&] { return seen.messages.size() == 2; }));
    EXPECT_EQ (seen.messages[0], first);
    EXPECT_EQ (seen.messages[1], second) << "five fragments arrive once, whole";

    client.close();
    // Also read without waiting, so close has to call onClose before it returns.
    EXPECT_EQ (seen.closes, 1);
    EXPECT_FALSE (client.isOpen());

    // The far end reads the close frame on its own thread.
    for (int i = 0; i < 200 && closeCode.load() == -1; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_EQ (closeCode.load(), 1000);
}

TEST (WebSocketClient, FarEndClosingOrVanishingCallsOnCloseOnce)
{
    // False ends the connection with a close frame, true with a TCP reset; the client must report
    // both the same way.
    for (const bool reset : { false, true })
    {
        ScriptedServer server;
        server.serve ([&] (ServerSide& side) {
            side.sendBinary (pattern (100, 3));
            if (reset)
                side.reset();
            else
                side.closeNormally();
        });

        WebSocketClient client;
        Seen seen;
        seen.attach (client);
        ASSERT_TRUE (client.connect (url ("ws", server.port())));
        EXPECT_TRUE (seen.waitFor ([&] { return seen.closes == 1; })) << (reset ? "reset" : "close");
        // The connection is already gone here, so this close has nothing left to report.
        client.close();
        EXPECT_EQ (seen.closes, 1) << "never twice";
        EXPECT_FALSE (client.isOpen());
    }
}

TEST (WebSocketClient, AMessageBeyondTheLargestPacketEndsTheConnection)
{
    ScriptedServer server;
    server.serve ([&] (ServerSide& side) {
        // One byte over the limit, cut in three so that no single fragment exceeds it: the client
        // has to add up the sizes as it joins them.
        side.sendBinary (pattern (WebSocketClient::maxMessageBytes + 1, 4), 3);
        // Keeps the far end from closing first, so the close seen below comes from the client's
        // own refusal.
        side.awaitClientClose();
    });

    WebSocketClient client;
    Seen seen;
    seen.attach (client);
    ASSERT_TRUE (client.connect (url ("ws", server.port())));
    EXPECT_TRUE (seen.waitFor ([&] { return seen.closes == 1; }));
    EXPECT_TRUE (seen.messages.empty());
}

TEST (WebSocketClient, RefusesWhatIsNotAnUpgrade)
{
    // The second answer looks like an upgrade, but its accept value is fixed while the right one
    // is derived from the key in the client's request, so the client has to compare the two.
    const struct { const char* name; const char* answer; } cases[] = {
        { "not 101", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" },
        { "bad accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n" },
    };

    for (const auto& c : cases)
    {
        ScriptedServer server;
        server.serveRaw ([&] (tcp::socket& socket) {
            beast::flat_buffer buffer;
            beast::http::request<beast::http::string_body> request;
            beast::error_code ec;
            beast::http::read (socket, buffer, request, ec);
            asio::write (socket, asio::buffer (std::string (c.answer)), ec);
            // Holds the socket open, so that the client judges the answer and not a connection
            // that just ended.
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        });

        WebSocketClient client;
        Seen seen;
        seen.attach (client);
        EXPECT_FALSE (client.connect (url ("ws", server.port()))) << c.name;
        EXPECT_EQ (seen.opens, 0);
        client.close();
        EXPECT_EQ (seen.closes, 0) << "close on a client that never opened calls nothing";
    }
}

TEST (WebSocketClient, ConnectTimesOutAndCanBeAborted)
{
    // A server that accepts and never answers the upgrade.
    ScriptedServer silent;
    // The TCP connection itself succeeds, so the client is left waiting for the upgrade. One
    // second also bounds how long the server's destructor waits in its join.
    silent.serveRaw ([] (tcp::socket&) { std::this_thread::sleep_for (std::chrono::seconds (1)); });

    WebSocketClient client;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE (client.connect (url ("ws", silent.port()), 300));
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));

    ScriptedServer silentAgain;
    silentAgain.serveRaw ([] (tcp::socket&) { std::this_thread::sleep_for (std::chrono::seconds (1)); });
    // Closes from a second thread while connect blocks in this one. The 60 second limit is far too
    // long to be what ends the connect in time.
    std::thread stopper ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        client.close();
    });
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE (client.connect (url ("ws", silentAgain.port()), 60000));
    stopper.join();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2)) << "close aborts the connect";
}

TEST (WebSocketClient, RefusesAddressesThatAreNotWebSockets)
{
    WebSocketClient client;

    // The http address is well formed; its scheme alone rules it out.
    for (const char* address : { "http://127.0.0.1:1/ws", "127.0.0.1:1", "ws://", "ws://user@127.0.0.1:1/", "ws://h:x/" })
        EXPECT_FALSE (client.connect (address, 200)) << address;

    // Refused before any connection is tried: no port 0, none past 65535, no fragment.
    for (const char* address : { "ws://127.0.0.1:0/", "ws://127.0.0.1:65536/", "ws://127.0.0.1:1/ws#x", "ws://[::1/" })
        EXPECT_FALSE (client.connect (address, 200)) << address;
}

TEST (WebSocketClient, ReachesAnIPv6LiteralOnItsPort)
{
    // Held by pointer so that a failed construction can be caught, and so that the server can be
    // destroyed, and its thread joined, before the test ends.
    std::unique_ptr<ScriptedServer> server;

    try
    {
        server = std::make_unique<ScriptedServer> (nullptr, false, "::1");
    }
    catch (const boost::system::system_error&)
    {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }

    const auto packet = pattern (1084, 5);
    std::string hostHeader, target;

    // Raw, because the script needs the request itself to record the Host header and the target.
    server->serveRaw ([&] (tcp::socket& socket) {
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> request;
        beast::error_code ec;
        beast::http::read (socket, buffer, request, ec);
        hostHeader = std::string (request[beast::http::field::host]);
        target = std::string (request.target());

        websocket::stream<tcp::socket> ws (std::move (socket));
        // The request has already been read from the socket, so it is handed over; a plain accept
        // would wait for another one.
        ws.accept (request, ec);

        if (! ec)
        {
            ServerSideOf<decltype (ws)> side (ws);
            side.sendBinary (packet, 1);
            side.awaitClientClose();
        }
    });

    WebSocketClient client;
    Seen seen;
    seen.attach (client);
    const auto port = std::to_string (server->port());
    ASSERT_TRUE (client.connect ("ws://[::1]:" + port + "/ws?c=hlvry-abc"));
    ASSERT_TRUE (seen.waitFor ([&] { return seen.messages.size() == 1; }));
    EXPECT_EQ (seen.messages[0], packet);
    client.close();
    server.reset(); // joins the far end, so what it read is settled

    EXPECT_EQ (hostHeader, "[::1]:" + port);
    EXPECT_EQ (target, "/ws?c=hlvry-abc");
}

struct SecureWebSocketClient : ::testing::Test
{
    static inline std::unique_ptr<korvid::test::TempFolder> folder;
    static inline std::unique_ptr<korvid::test::TestCertificates> certificates;

    // The certificates are made once for the suite, inside the folder, so the folder comes first
    // here and goes last in the teardown.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<korvid::test::TempFolder>();
        certificates = std::make_unique<korvid::test::TestCertificates> (folder->get());
        certificates->trustInThisProcess();
    }

    static void TearDownTestSuite()
    {
        certificates.reset();
        folder.reset();
    }
};

TEST_F (SecureWebSocketClient, VerifiesTheServerAndCarriesPackets)
{
    ASSERT_TRUE (certificates->isValid());

    for (const char* host : { "localhost", "127.0.0.1" })
    {
        ScriptedServer server (certificates.get());
        const auto packet = pattern (1084, 9);
        server.serve ([&] (ServerSide& side) {
            side.sendBinary (packet, 2);
            side.awaitClientClose();
        });

        WebSocketClient client;
        Seen seen;
        seen.attach (client);
        ASSERT_TRUE (client.connect (url ("wss", server.port(), host))) << host;
        ASSERT_TRUE (seen.waitFor ([&] { return seen.messages.size() == 1; }));
        EXPECT_EQ (seen.messages[0], packet);
        client.close();
        EXPECT_EQ (seen.closes, 1);
    }
}

TEST_F (SecureWebSocketClient, RefusesACertificateForAnotherHost)
{
    ASSERT_TRUE (certificates->isValid());
    // True picks the certificate and key made for another host, so the chain may be known but the
    // name does not match "localhost".
    ScriptedServer server (certificates.get(), true);
    server.serve ([] (ServerSide&) {});

    WebSocketClient client;
    EXPECT_FALSE (client.connect (url ("wss", server.port(), "localhost"), 3000));
}

TEST_F (SecureWebSocketClient, RefusesAServerTheTrustStoreDoesNotKnow)
{
    ASSERT_TRUE (certificates->isValid());
    ScriptedServer server (certificates.get());
    server.serve ([] (ServerSide&) {});

    ::setenv ("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
    // Made after the variable has changed, so the missing file is what counts whether the client
    // looks at it now or in connect.
    WebSocketClient client;
    EXPECT_FALSE (client.connect (url ("wss", server.port(), "localhost"), 3000));
    // The environment belongs to the whole process, so the trust is put back for tests that run
    // later. The check above is an EXPECT, so a failure there does not skip this.
    certificates->trustInThisProcess();
}
