/*
 * Runs a WebSocket client on Boost.Beast, presenting asynchronous work as a blocking connect.
 * connect builds a Connection, whose receive thread resolves the name, connects TCP, does the TLS
 * handshake for wss, upgrades, and then reads messages in a chain; each step starts the next from
 * its completion handler. The connecting thread meanwhile waits for phase to change. onMessage and
 * onClose run on the receive thread, onOpen on the thread that called connect. lock guards only
 * which connection is current; shutdown closes the socket and joins the thread.
 */
#include "WebSocketClient.h"

#include "WebAddress.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

namespace korvid
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

//==============================================================================
/** One connection: its io_context runs on the receive thread, which alone touches the sockets and
    the TLS state; other threads only post work to it. */
struct WebSocketClient::Connection
{
    using PlainSocket = websocket::stream<beast::tcp_stream>;
    using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    WebSocketClient& owner;
    WebAddress address;
    // Declared before the resolver, sockets and timer, which use it and so must be destroyed
    // first.
    asio::io_context io;
    asio::ssl::context tls { asio::ssl::context::tls_client };
    tcp::resolver resolver { io };
    std::optional<PlainSocket> plain;
    std::optional<SecureSocket> secure;
    beast::flat_buffer message;
    asio::steady_timer closeDeadline { io };
    std::thread receiveThread;

    std::mutex stateLock;
    std::condition_variable stateChanged;
    // Changed under stateLock and signalled through stateChanged; it leaves connecting once the
    // outcome is known.
    enum class Phase { connecting, open, failed } phase = Phase::connecting;
    std::atomic<bool> open { false };
    std::atomic<bool> closing { false };

    std::mutex shutdownLock;
    bool shutDown = false;

    Connection (WebSocketClient& client, WebAddress a) : owner (client), address (std::move (a)) {}

    template <typename Socket>
    void configure (Socket& socket)
    {
        socket.binary (true);
        // A message over this limit fails the read, which ends the connection.
        socket.read_message_max (maxMessageBytes);
        socket.set_option (websocket::stream_base::decorator ([] (websocket::request_type& request) {
            request.set (beast::http::field::user_agent, "Calvane");
        }));
    }

    void start (std::chrono::milliseconds timeout)
    {
        if (address.isSecure())
        {
            tls.set_default_verify_paths();
            tls.set_verify_mode (asio::ssl::verify_peer);
            secure.emplace (io, tls);
            configure (*secure);
        }
        else
        {
            plain.emplace (io);
            configure (*plain);
        }

        // Queued before the thread starts, since io.run returns as soon as it has no work.
        resolver.async_resolve (address.host, std::to_string (address.port), [this, timeout] (beast::error_code ec, tcp::resolver::results_type results) {
            if (ec || closing)
                return finishConnect (false);

            if (secure)
                connectTcp (*secure, results, timeout);
            else
                connectTcp (*plain, results, timeout);
        });

        receiveThread = std::thread ([this] { io.run(); });
    }

    template <typename Socket>
    void connectTcp (Socket& socket, const tcp::resolver::results_type& results, std::chrono::milliseconds timeout)
    {
        auto& tcpStream = beast::get_lowest_layer (socket);
        // The deadline covers the TCP connect and, as it stays set, the TLS handshake and the
        // upgrade too. Name resolution comes before it and is not counted.
        tcpStream.expires_after (timeout);
        tcpStream.async_connect (results, [this, &socket] (beast::error_code ec, const tcp::endpoint&) {
            if (ec || closing)
                return finishConnect (false);

            if constexpr (std::is_same_v<Socket, SecureSocket>)
                startTls (socket);
            else
                upgrade (socket);
        });
    }

    void startTls (SecureSocket& socket)
    {
        auto& tlsStream = socket.next_layer();
        boost::system::error_code notAnAddress;
        // Parsed only to learn whether the host is a literal address: server name indication
        // carries names, not addresses.
        asio::ip::make_address (address.host, notAnAddress);
        const bool isAddress = ! notAnAddress;

        // The name the certificate must carry, and the name the server picks its certificate by.
        tlsStream.set_verify_callback (asio::ssl::host_name_verification (address.host));

        if (! isAddress)
            SSL_set_tlsext_host_name (tlsStream.native_handle(), address.host.c_str());

        tlsStream.async_handshake (asio::ssl::stream_base::client, [this, &socket] (beast::error_code ec) {
            if (ec || closing)
                return finishConnect (false);

            upgrade (socket);
        });
    }

    template <typename Socket>
    void upgrade (Socket& socket)
    {
        // ws on port 8080 sends host:8080, while port 80 sends the bare host.
        const auto port = address.hasDefaultPort() ? std::string() : ":" + std::to_string (address.port);
        const auto hostHeader = address.hostAsWritten() + port;

        // Beast checks the answer: status 101 with the upgrade headers and a matching
        // Sec-WebSocket-Accept, or the handshake fails.
        socket.async_handshake (hostHeader, address.target, [this, &socket] (beast::error_code ec) {
            if (ec || closing)
                return finishConnect (false);

            // The connect deadline would otherwise cut the open connection off; from here the
            // WebSocket layer's own timeouts apply.
            beast::get_lowest_layer (socket).expires_never();
            socket.set_option (websocket::stream_base::timeout::suggested (beast::role_type::client));
            // Set before the waiter is woken, so isOpen does not lag behind connect's return.
            open = true;
            finishConnect (true);
            readNext (socket);
        });
    }

    template <typename Socket>
    void readNext (Socket& socket)
    {
        socket.async_read (message, [this, &socket] (beast::error_code ec, std::size_t) {
            if (ec)
                return ended();

            if (socket.got_binary() && message.size() > 0 && owner.onMessage)
            {
                const auto data = message.cdata();
                // The bytes belong to message and are gone after consume, so the callback must
                // copy what it keeps. The next read waits until it returns.
                owner.onMessage (static_cast<const std::uint8_t*> (data.data()), data.size());
            }

            message.consume (message.size());
            readNext (socket);
        });
    }

    void ended()
    {
        // exchange lets onClose run at most once, and not at all for a connect that never opened.
        // A local close gets here too, through the failing read.
        if (open.exchange (false) && owner.onClose)
            owner.onClose();
    }

    void finishConnect (bool ok)
    {
        {
            const std::lock_guard<std::mutex> sl (stateLock);
            phase = ok ? Phase::open : Phase::failed;
        }

        stateChanged.notify_all();
    }

    /** The connecting thread: the outcome, or failed after timeout or an abort. */
    bool waitForOpen (std::chrono::milliseconds timeout, const std::function<bool()>& shouldAbort)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> sl (stateLock);

        // Wakes about every 20 ms to ask shouldAbort again. That call runs with stateLock held, so
        // it must not call close, which takes the same lock.
        while (phase == Phase::connecting && ! closing && std::chrono::steady_clock::now() < deadline)
        {
            if (shouldAbort && shouldAbort())
                return false;

            stateChanged.wait_until (sl, std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (20)));
        }

        return phase == Phase::open && ! closing;
    }

    void abortWait()
    {
        {
            const std::lock_guard<std::mutex> sl (stateLock);
            // Set under stateLock so that the waiter cannot check it and then sleep through the
            // notification.
            closing = true;
        }

        stateChanged.notify_all();
    }

    /** Ends everything: a clean close when open, then the receive thread. Safe from two threads. */
    void shutdown()
    {
        abortWait();
        // A second caller waits here until the first has finished, then finds shutDown set and
        // returns. Because of the join below, callbacks on the receive thread must not come here
        // themselves.
        const std::lock_guard<std::mutex> sl (shutdownLock);

        if (shutDown)
            return;

        shutDown = true;

        asio::post (io, [this] {
            resolver.cancel();

            if (secure)
                closeSocket (*secure);
            else if (plain)
                closeSocket (*plain);
        });

        if (receiveThread.joinable())
            receiveThread.join();
    }

    template <typename Socket>
    void closeSocket (Socket& socket)
    {
        auto& tcpStream = beast::get_lowest_layer (socket);

        // is_open turns true only after the upgrade, so this covers the TCP connect and the TLS
        // handshake.
        if (! socket.is_open())
        {
            tcpStream.close(); // a connect under way ends at once
            return;
        }

        // Close 1000, waiting a moment for the far end's answer; then the socket goes regardless.
        closeDeadline.expires_after (std::chrono::seconds (1));
        // Cancelling the timer also runs this handler, with ec set, so it closes only on a real
        // time-out.
        closeDeadline.async_wait ([&tcpStream] (beast::error_code ec) {
            if (! ec)
                tcpStream.close();
        });
        socket.async_close (websocket::close_code::normal, [this, &tcpStream] (beast::error_code) {
            closeDeadline.cancel();
            tcpStream.close();
        });
    }
};

//==============================================================================
WebSocketClient::WebSocketClient() = default;

WebSocketClient::~WebSocketClient()
{
    close();
}

bool WebSocketClient::connect (const std::string& url, int timeoutMs, std::function<bool()> shouldAbort)
{
    const auto address = parseWebAddress (url);

    // A fragment has no place in a WebSocket address.
    if (! address || ! address->isWebSocket() || ! address->fragment.empty())
        return false;

    // Shared ownership keeps the connection alive for connect while another thread's close takes
    // it out of current.
    auto connection = std::make_shared<Connection> (*this, *address);

    {
        const std::lock_guard<std::mutex> sl (lock);

        // A connection the far end ended still counts: only close, or a connect that failed,
        // clears current.
        if (current != nullptr)
            return false;

        current = connection;
    }

    // A zero or negative timeout becomes 1 ms.
    const auto timeout = std::chrono::milliseconds (std::max (1, timeoutMs));
    connection->start (timeout);

    if (connection->waitForOpen (timeout, shouldAbort))
    {
        if (onOpen)
            onOpen();

        return true;
    }

    connection->shutdown();

    const std::lock_guard<std::mutex> sl (lock);

    // close may have taken this one already and another connect stored its own, which must stay.
    if (current == connection)
        current.reset();

    return false;
}

void WebSocketClient::close()
{
    std::shared_ptr<Connection> connection;

    {
        const std::lock_guard<std::mutex> sl (lock);
        // Moved out under the lock but shut down outside it: the join can last about a second, and
        // callbacks may call isOpen, which takes the same lock.
        connection = std::move (current);
    }

    if (connection != nullptr)
        connection->shutdown();
}

bool WebSocketClient::isOpen() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return current != nullptr && current->open.load();
}
}
