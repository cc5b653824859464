/*
 * Plays the browser's side against a LoopbackListener over real sockets: one request and reply, a
 * port already in use, and close called from another thread during a wait. The closing tests give
 * the wait 60 seconds but demand an end within two, so running into the timeout cannot pass for
 * being woken.
 */
#include "platform/LoopbackListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using korvid::LoopbackListener;

namespace
{
// Returns a connected descriptor that the caller has to close, or -1 with the socket already
// closed.
int connectTo (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 ? fd : (::close (fd), -1);
}

// Tries 49810 to 49899 and leaves the listener listening on the first port it gets; 0 means none
// was free.
int freePort (LoopbackListener& listener)
{
    for (int port = 49810; port < 49900; ++port)
        if (listener.listen (port))
            return port;

    return 0;
}
}

TEST (LoopbackListener, ServesOneConnection)
{
    LoopbackListener listener;
    const int port = freePort (listener);
    ASSERT_NE (port, 0);

    // Needs a thread of its own because recv waits for the reply that the test's thread writes
    // further down.
    std::thread browser ([port] {
        const int fd = connectTo (port);
        ASSERT_GE (fd, 0);
        const std::string request = "GET /cb?token=x HTTP/1.1\r\n\r\n";
        ::send (fd, request.data(), request.size(), 0);
        // Zero-filled and read one byte short, so the reply is terminated for the string
        // comparison.
        char reply[64] {};
        EXPECT_GT (::recv (fd, reply, sizeof (reply) - 1, 0), 0);
        EXPECT_STREQ (reply, "HTTP/1.1 200 OK\r\n\r\n");
        ::close (fd);
    });

    auto connection = listener.accept (5000);
    ASSERT_NE (connection, nullptr);
    EXPECT_EQ (connection->readOnce (4095, 5000), "GET /cb?token=x HTTP/1.1\r\n\r\n");
    EXPECT_TRUE (connection->writeAll ("HTTP/1.1 200 OK\r\n\r\n"));
    browser.join();
}

TEST (LoopbackListener, ATakenPortIsRefused)
{
    LoopbackListener first, second;
    const int port = freePort (first);
    ASSERT_NE (port, 0);
    EXPECT_FALSE (second.listen (port));
}

TEST (LoopbackListener, CloseEndsEveryWaitAtOnce)
{
    LoopbackListener listener;
    const int port = freePort (listener);
    ASSERT_NE (port, 0);

    // A wait for the browser.
    auto started = std::chrono::steady_clock::now();
    std::thread closer ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        listener.close();
    });
    EXPECT_EQ (listener.accept (60000), nullptr);
    closer.join();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));
    // Its port is free again by now, so the refusal comes from the listener's closed state.
    EXPECT_FALSE (listener.listen (port)) << "a closed listener stays closed";
}

TEST (LoopbackListener, CloseEndsAWaitForTheRequestToo)
{
    LoopbackListener listener;
    const int port = freePort (listener);
    ASSERT_NE (port, 0);
    // Connects but sends nothing. The kernel completes the connection from the listen queue before
    // accept is called, so no second thread is needed here.
    const int silentBrowser = connectTo (port);
    auto connection = listener.accept (5000);
    ASSERT_NE (connection, nullptr);

    const auto started = std::chrono::steady_clock::now();
    std::thread closer ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        listener.close();
    });
    // Closing the listener also ends the read on a connection it had already accepted, and the
    // read then returns an empty string.
    EXPECT_EQ (connection->readOnce (4095, 60000), "");
    closer.join();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));
    ::close (silentBrowser);
}
