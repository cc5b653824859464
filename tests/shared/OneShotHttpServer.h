#pragma once
// A one-connection HTTP server on loopback for the upload tests: it either keeps the whole request
// it gets and answers it, or takes the connection and never reads a byte (a send that stalls).

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace korvid::test
{
class OneShotHttpServer
{
public:
    enum class Mode
    {
        answer, // reads the request (headers and Content-Length bytes) and sends the answer
        stall   // accepts and reads nothing, until the client gives up
    };

    explicit OneShotHttpServer (Mode m, std::string answerToSend = {}) : mode (m), answer (std::move (answerToSend))
    {
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);
        ::bind (listener, reinterpret_cast<sockaddr*> (&address), size);
        ::listen (listener, 1);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &size);
        port = ntohs (address.sin_port);
        thread = std::thread ([this] { serve(); });
    }

    ~OneShotHttpServer()
    {
        ::shutdown (listener, SHUT_RDWR);
        stopping = true;
        thread.join();
        ::close (listener);
    }

    juce::String url (const juce::String& path = "/api/upload") const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    /** The whole request as it arrived, once it is complete (answer mode). */
    std::string request() const { return complete.load() ? received : std::string(); }

    bool hasRequest() const { return complete.load(); }

private:
    void serve()
    {
        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection < 0)
            return;

        if (mode == Mode::stall)
        {
            while (! stopping.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            ::close (connection);
            return;
        }

        std::string data;
        char buffer[65536];
        std::size_t headerEnd = std::string::npos, wanted = 0;
        bool continued = false;

        for (;;)
        {
            const auto got = ::recv (connection, buffer, sizeof (buffer), 0);

            if (got <= 0)
                break;

            data.append (buffer, (std::size_t) got);

            if (headerEnd == std::string::npos && (headerEnd = data.find ("\r\n\r\n")) != std::string::npos)
            {
                const auto head = juce::String (data.substr (0, headerEnd));
                wanted = headerEnd + 4 +
                         (std::size_t) head.fromFirstOccurrenceOf ("\ncontent-length:", false, true).getLargeIntValue();

                if (! continued && head.containsIgnoreCase ("Expect: 100-continue"))
                {
                    continued = true;
                    const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
                    ::send (connection, goOn.data(), goOn.size(), MSG_NOSIGNAL);
                }
            }

            if (headerEnd != std::string::npos && data.size() >= wanted)
                break;
        }

        received = data;
        complete = true;
        ::send (connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown (connection, SHUT_WR);
        ::close (connection);
    }

    Mode mode;
    std::string answer, received;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{ false }, complete{ false };
    std::thread thread;
};
} // namespace korvid::test
