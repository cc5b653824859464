#pragma once
// A one-shot TCP listener on 127.0.0.1 whose every wait can be ended from another thread, for the
// browser sign-in's callback: closing it ends a wait for the browser or for its request at once.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace korvid
{
class LoopbackConnection;

class LoopbackListener
{
public:
    LoopbackListener();
    ~LoopbackListener();

    /** Listens on 127.0.0.1 at port; false when it is taken or the listener was closed. */
    bool listen (int port);

    /** Waits up to timeoutMs for the next connection; nothing on time-out, error or close(). */
    std::unique_ptr<LoopbackConnection> accept (int timeoutMs);

    /** Any thread: stops listening and ends every wait of this listener and its connections. */
    void close();

    bool isClosed() const noexcept { return closed.load(); }

private:
    friend class LoopbackConnection;
    bool waitReadable (int fd, int timeoutMs) const;

    int listenFd = -1;
    int wakeFd = -1; // an eventfd that close() signals
    std::atomic<bool> closed { false };

    LoopbackListener (const LoopbackListener&) = delete;
    LoopbackListener& operator= (const LoopbackListener&) = delete;
};

class LoopbackConnection
{
public:
    ~LoopbackConnection();

    /** One read of at most maxBytes, after waiting up to timeoutMs for data; "" when none came. */
    std::string readOnce (std::size_t maxBytes, int timeoutMs);

    /** Writes all of data; false when the peer went away. */
    bool writeAll (const std::string& data);

private:
    friend class LoopbackListener;
    LoopbackConnection (const LoopbackListener& owner, int fd) : listener (owner), socketFd (fd) {}

    const LoopbackListener& listener;
    int socketFd;
};
}
