#pragma once
// One WebSocket to the relay ("ws://" or "wss://", the scheme in any case): binary messages are
// delivered whole to a callback from the client's own receive thread, text messages are dropped,
// pings are answered. The server's certificate and host name are always verified (the system's
// trust store, or SSL_CERT_FILE); one message may be at most maxMessageBytes; connecting times out
// and can be aborted by close() from another thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace korvid
{
class WebSocketClient
{
public:
    /** The largest stream packet: "AUD0" of 8192 stereo frames, sealed. */
    static constexpr std::size_t maxMessageBytes = 20 + 8192 * 2 * 4 + 40;

    WebSocketClient();
    /** Closes. */
    ~WebSocketClient();

    /** Set before connect. onOpen runs on the thread that connects; onMessage and onClose on the
        receive thread. onClose runs exactly once for every connection that opened. The callbacks
        must not call close. */
    std::function<void()> onOpen;
    std::function<void()> onClose;
    std::function<void (const std::uint8_t* data, std::size_t length)> onMessage;

    /** Opens the WebSocket at url, waiting at most timeoutMs. False when the client is already open
        or connecting, when the address is not a ws(s) address (an IPv6 literal in brackets, no
        fragment), when any step fails (name, TCP, TLS, certificate, upgrade), or when close() or
        shouldAbort (asked every 20 ms) ended it. */
    bool connect (const std::string& url, int timeoutMs = 10000, std::function<bool()> shouldAbort = {});

    /** Any thread but the receive thread: ends the connection (close code 1000) or aborts a connect
        under way, and returns once the receive thread has ended. Nothing when nothing is open. */
    void close();

    bool isOpen() const;

    struct Connection;

private:
    mutable std::mutex lock;
    std::shared_ptr<Connection> current;

    WebSocketClient (const WebSocketClient&) = delete;
    WebSocketClient& operator= (const WebSocketClient&) = delete;
};
}
