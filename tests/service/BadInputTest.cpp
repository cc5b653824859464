// Requests no client should send: each gets a clear 4xx, and a slow or stalled client holds up
// nobody else.

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace korvid::test;

namespace
{
struct BadInput : ::testing::Test
{
    const std::string base = fixtureUrl();

    void SetUp() override { clearRules (base); }

    static int statusOf (const std::string& answer)
    {
        // Characters 9 to 11 hold the status: "HTTP/1.1 431" gives 431. Any other start, such as
        // an empty answer, gives 0, which matches no expected status.
        return answer.rfind ("HTTP/1.1 ", 0) == 0 ? std::stoi (answer.substr (9, 3)) : 0;
    }

    /** A connection that is opened and then left waiting. */
    struct IdleConnection
    {
        // Close-on-exec keeps the socket out of programs the test starts, which could otherwise
        // hold the connection open.
        int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        explicit IdleConnection (const std::string& firstBytes)
        {
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons (8742);
            a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            ::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
            ::send (fd, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL);
        }

        // The connection hangs for as long as the object lives, so a test keeps it in a named
        // local variable.
        ~IdleConnection() { ::close (fd); }
    };
};
}

TEST_F (BadInput, MalformedRequestsGetA4xx)
{
    // Sent as raw bytes, since an ordinary client would mend or refuse such requests. The 413 has
    // to come from the declared length alone, as no body follows; zz is no hexadecimal chunk size;
    // two lengths that disagree leave the end of the body unclear.
    const std::vector<std::pair<std::string, int>> cases {
        { "GARBAGE\r\n\r\n", 400 },
        { "GET /api/ping HTTP/9.9\r\n\r\n", 400 },
        { "GET /api/ping HTTP/1.1\r\nHost: x\r\nBad Header Line\r\n\r\n", 400 },
        { "GET /api/ping HTTP/1.1\r\nX: " + std::string (20000, 'a') + "\r\n\r\n", 431 },
        { "POST /api/links/x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400 },
        { "POST /api/studio-link HTTP/1.1\r\nContent-Length: 9999999\r\n\r\n", 413 },
        { "POST /api/studio-link HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400 },
        { "GET api/ping HTTP/1.1\r\n\r\n", 400 },
    };

    for (const auto& [request, status] : cases)
        EXPECT_EQ (statusOf (rawHttp (8742, request)), status) << request.substr (0, 60);
}

TEST_F (BadInput, UnknownPathsAndPathsOutsideTheServiceAre404)
{
    for (const auto* path : { "/nothing", "/api/nothing", "/l/..%2F..%2F..%2Fetc%2Fpasswd", "/l/%2e%2e",
                              "/live/a/b/meta", "/s/", "/files/x", "/api/links/a%2Fb" })
    {
        // Without this option curl would tidy dot segments itself, and the service would not see
        // the path as written.
        const auto r = curl ({ "--path-as-is", base + path });
        EXPECT_TRUE (r.status == 404 || r.status == 405) << path << " " << r.status;
    }

    EXPECT_EQ (curl ({ "-X", "PUT", base + "/api/ping" }).status, 405);
    EXPECT_EQ (curl ({ "-X", "POST", "--data", " ", base + "/api/ping" }).header ("Allow"), "GET");
    EXPECT_EQ (curl ({ base + "/ws" }).status, 404); // not an upgrade
}

TEST_F (BadInput, ASlowOrStalledClientBlocksNobody)
{
    // Half a header, half an upload body, and an idle connection, all left hanging.
    IdleConnection halfHeader ("GET /api/ping HTTP/1.1\r\nHost: x\r\n");
    // Announces 100000 bytes and sends only the first boundary, so the service is left waiting for
    // the rest.
    IdleConnection halfBody (
        "POST /api/upload HTTP/1.1\r\nAuthorization: Bearer " + makeAccount (base, uniqueEmail())
        + "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n");
    IdleConnection nothing ("");
    // Gives the service time to take up all three connections before the clock starts.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (curl ({ base + "/api/ping" }).status, 401);
    const auto token = makeAccount (base, uniqueEmail());
    EXPECT_EQ (curl ({ "-H", bearer (token), base + "/api/ping" }).status, 200);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
}

TEST_F (BadInput, WebSocketNeedsARegisteredCode)
{
    // No code, a broken percent escape and a well-formed code nobody registered must all fail the
    // handshake.
    WebSocketClient none (8742, "/ws");
    EXPECT_FALSE (none.connected());
    WebSocketClient bad (8742, "/ws?c=%zz");
    EXPECT_FALSE (bad.connected());
    WebSocketClient unregistered (8742, "/ws?c=hlvry-anything");
    EXPECT_FALSE (unregistered.connected());
    // The client above only tells that it failed; curl with a full set of upgrade headers shows
    // the status, and that the code is what is refused.
    EXPECT_EQ (curl ({ "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13", "-H",
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", base + "/ws?c=hlvry-anything" })
                  .status,
              404);

    // Eight characters of a fresh email make a new code; once it is registered, the same handshake
    // succeeds.
    const auto code = "hlvry-" + uniqueEmail().substr (4, 8);
    ASSERT_EQ (curl ({ "-X", "POST", "-H", bearer (makeAccount (base, uniqueEmail())), "--data", " ",
                       base + "/api/live/register?code=" + code })
                   .status,
               200);
    WebSocketClient good (8742, "/ws?c=" + code);
    EXPECT_TRUE (good.connected());
}
