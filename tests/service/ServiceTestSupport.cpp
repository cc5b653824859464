/*
 * Helpers that run the service as a child process and talk to it as its clients would.
 * ServiceProcess spawns the executable on free ports, then polls its log file until the listening
 * and relay lines give the addresses that tests use. HTTP requests go through the curl program,
 * while raw TCP, UDP and WebSocket clients hold sockets of their own to loopback. Waits are
 * bounded by steady-clock deadlines, and most failures come back as an empty value, nullopt or
 * false, so a test can assert on them. The process readings come from Linux's /proc.
 */
#include "ServiceTestSupport.h"

#include "platform/Sodium.h"
#include "tests/support/TestSupport.h"
#include "transport/StreamPackets.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvid::test
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A file that can't be opened gives an empty string, so a log that does not exist yet, or a curl
// run that wrote no body, reads as no text.
std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace
{

// Only makes a name and creates nothing. The process id keeps parallel test programs apart, and
// the counter keeps calls within one program apart.
std::filesystem::path tempPath (const std::string& stem)
{
    static std::atomic<int> counter { 0 };
    return std::filesystem::temp_directory_path()
           / (stem + "-" + std::to_string (::getpid()) + "-" + std::to_string (counter++));
}

// Port 0 is for binding: the kernel then picks a free port.
sockaddr_in loopback (unsigned short port, const std::string& address = "127.0.0.1")
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (port);
    ::inet_pton (AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

/** Waits up to timeoutMs for the socket to be readable; false when it is not. */
bool readable (int fd, int timeoutMs)
{
    // poll also reports a hang-up or an error as a positive count, so a connection the peer has
    // closed counts as readable. closedWithin() relies on that to reach recv and see the end.
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, timeoutMs) > 0;
}
}

// The fixture's address and ports are fixed, whereas ServiceProcess asks for port 0 and reads the
// real ones from the log.
std::string fixtureUrl()
{
    return "http://localhost:8742";
}
unsigned short fixtureRelayPort()
{
    return 4242;
}
std::filesystem::path fixtureDataFolder()
{
    return ORVO_SERVICE_FIXTURE_DIR "/data";
}
std::filesystem::path serviceExecutable()
{
    return ORVO_SERVICE_EXE;
}

// Compares names without regard to case and returns the first match in the final block, or an
// empty string when the header is absent.
std::string HttpResult::header (const std::string& name) const
{
    // The last block holds the final answer (a "100 Continue" may come first).
    const auto start = headers.rfind ("HTTP/");
    std::istringstream lines (headers.substr (start == std::string::npos ? 0 : start));
    std::string line;

    while (std::getline (lines, line))
    {
        const auto colon = line.find (':');

        // The colon must stand exactly where the name ends, so asking for "Content" does not match
        // "Content-Length: 5". A status line without a colon is skipped too.
        if (colon == std::string::npos || colon != name.size())
            continue;

        if (strncasecmp (line.data(), name.data(), name.size()) != 0)
            continue;

        auto value = line.substr (colon + 1);
        value.erase (0, value.find_first_not_of (' '));

        // getline splits at the line feed only, so the carriage return of each CRLF is still at
        // the end of the value.
        while (! value.empty() && (value.back() == '\r' || value.back() == ' '))
            value.pop_back();

        return value;
    }

    return {};
}

Json HttpResult::json() const
{
    // Parsing without exceptions: malformed text gives a discarded value, for which is_object() is
    // false. Callers test that before looking up a key.
    return Json::parse (body, nullptr, false);
}

// Headers and body go to files of their own, which leaves the status code alone on standard
// output. When no answer came, curl prints 000, so the status is 0.
HttpResult curl (const std::vector<std::string>& args)
{
    const auto headerFile = tempPath ("orvo-curl-headers");
    const auto bodyFile = tempPath ("orvo-curl-body");

    juce::StringArray command {
        "curl", "-s", "--max-time", "60", "-D", headerFile.string(), "-o", bodyFile.string(), "-w", "%{http_code}"
    };

    // The caller's arguments come last, so a second --max-time replaces the 60 above.
    for (const auto& arg : args)
        command.add (arg);

    const auto result = runProcess (command, 90000);

    HttpResult r;
    r.status = result.output.trim().getIntValue();
    r.headers = readFile (headerFile);
    r.body = readFile (bodyFile);
    std::filesystem::remove (headerFile);
    std::filesystem::remove (bodyFile);
    return r;
}

// Sends the bytes exactly as given, so a test can write requests that curl would not. It collects
// the answer until the peer closes, an error occurs or the time is up; a connection kept alive
// therefore takes the whole timeout.
std::string rawHttp (unsigned short port, const std::string& bytes, int timeoutMs)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback (port);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return {};
    }

    (void)::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        // Worked out anew on each pass, so an answer that arrives in pieces cannot stretch the
        // total wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        pollfd p { fd, POLLIN, 0 };

        // The remaining time is checked before poll, because a negative timeout would make poll
        // wait for ever.
        if (left.count() <= 0 || ::poll (&p, 1, int (left.count())) <= 0)
            break;

        char buffer[4096];
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n <= 0)
            break;

        answer.append (buffer, std::size_t (n));
    }

    ::close (fd);
    return answer;
}

std::string bearer (const std::string& token)
{
    return "Authorization: Bearer " + token;
}

// Builds the form in which a token appears in a log: the first 4 bytes of its 32-byte hash as 8
// hex digits, such as "Bearer [redacted 1a2b3c4d]".
std::string loggedBearer (const std::string& token)
{
    ensureSodium();
    std::uint8_t hash[32];
    // The full 32 bytes are computed although 4 are used: the output length is an input to
    // BLAKE2b, so a shorter hash would not be a prefix of this one.
    crypto_generichash (hash, sizeof (hash), reinterpret_cast<const std::uint8_t*> (token.data()), token.size(),
                        nullptr, 0);
    // Eight digits and the terminating zero that sodium_bin2hex writes.
    char hex[9];
    sodium_bin2hex (hex, sizeof (hex), hash, 4);
    return "Bearer [redacted " + std::string (hex) + "]";
}

//==============================================================================
TcpConnection::TcpConnection (unsigned short port, const std::string& from)
    : fd (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Binding before connecting sets the address the service sees as its peer; port 0 leaves the
    // source port to the kernel.
    auto source = loopback (0, from);
    auto address = loopback (port);

    if (::bind (fd, reinterpret_cast<sockaddr*> (&source), sizeof (source)) != 0
        || ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        // -1 marks a connection that never came about: send() then fails and closedWithin()
        // reports it closed at once.
        fd = -1;
    }
}

TcpConnection::~TcpConnection()
{
    if (fd >= 0)
        ::close (fd);
}

bool TcpConnection::send (const std::string& bytes)
{
    // A partial write counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an
    // error, where SIGPIPE would end the test program.
    return fd >= 0 && ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t (bytes.size());
}

// Reads and discards whatever arrives until the peer closes or resets the connection, so an error
// answer sent just before closing does not hide the close. The data is lost to the caller.
bool TcpConnection::closedWithin (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (fd >= 0)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (left.count() <= 0 || ! readable (fd, int (left.count())))
            return false;

        char buffer[4096];

        if (::recv (fd, buffer, sizeof (buffer), 0) <= 0)
            return true;
    }

    return true;
}

// The random part separates runs that share a data folder or service; the counter separates calls
// within one run.
std::string uniqueEmail()
{
    static std::atomic<int> counter { 0 };
    std::random_device random;
    return "user" + std::to_string (random()) + "-" + std::to_string (counter++) + "@orvo.test";
}

// Returns the new account's token, or an empty string when the answer holds none. Without a cap
// the field is left out of the request altogether.
std::string makeAccount (const std::string& base, const std::string& email, std::optional<std::int64_t> cap)
{
    Json body { { "email", email } };

    if (cap)
        body["maxFileBytes"] = *cap;

    const auto r = curl ({ "-X", "POST", "--data-binary", body.dump(), base + "/_test/accounts" });
    const auto json = r.json();
    return json.is_object() && json.contains ("token") ? json["token"].get<std::string>() : std::string {};
}

std::string studioTokenFor (const std::string& base, const std::string& accountToken)
{
    const auto r = curl ({ "-X", "POST", "-H", bearer (accountToken), "--data", " ", base + "/api/studio-link" });
    const auto json = r.json();

    if (! json.is_object() || ! json.contains ("url"))
        return {};

    const auto url = json["url"].get<std::string>();
    // The token sits in the URL's fragment: "...#t=abc" gives "abc", the 3 being the length of the
    // marker.
    const auto at = url.find ("#t=");
    return at == std::string::npos ? std::string {} : url.substr (at + 3);
}

void addRule (const std::string& base, const Json& rule)
{
    curl ({ "-X", "POST", "--data-binary", rule.dump(), base + "/_test/rules" });
}

void clearRules (const std::string& base)
{
    curl ({ "-X", "DELETE", base + "/_test/rules" });
}

void advanceClock (const std::string& base, std::int64_t ms)
{
    curl ({ "-X", "POST", "--data-binary", Json { { "advanceMs", ms } }.dump(), base + "/_test/clock" });
}

// Advancing by 0 ms makes the service report its clock without moving it; the difference from
// local time is then sent as a second step. With local time 5000 and nowMs 8000 it sends -3000.
void alignClock (const std::string& base)
{
    const auto answer = curl ({ "-X", "POST", "--data-binary", R"({"advanceMs":0})", base + "/_test/clock" }).json();
    const auto local = std::chrono::duration_cast<std::chrono::milliseconds> (
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();

    if (answer.is_object() && answer.contains ("nowMs"))
        advanceClock (base, local - answer["nowMs"].get<std::int64_t>());
}

//==============================================================================
ServiceProcess::ServiceProcess (const std::filesystem::path& dataFolder, std::vector<std::string> extraArgs,
                                int descriptorLimit)
    : logFile (tempPath ("orvo-service-log"))
{
    std::vector<std::string> args;

    // The shell lowers its own limit and then replaces itself with the service through exec, so
    // the process id stays the same and signals and /proc readings reach the service, not a shell.
    // The first argument after the script becomes $0, here the executable.
    if (descriptorLimit > 0)
        args = { "/bin/sh", "-c", "ulimit -n " + std::to_string (descriptorLimit) + " && exec \"$0\" \"$@\"" };

    args.insert (args.end(), { serviceExecutable().string(), "--listen", "127.0.0.1:0", "--relay-port", "0", "--data",
                               dataFolder.string() });
    // Extra arguments follow the defaults; the dual-stack test passes a second --listen this way
    // and expects its address in url().
    args.insert (args.end(), extraArgs.begin(), extraArgs.end());

    std::vector<char*> argv;

    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in order, so standard error joins the log opened just before. Both share one
    // file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    pid_t child = -1;
    const bool spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);

    if (! spawned)
        return;

    pid = child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto text = output();
        const auto listening = text.find ("listening on ");
        const auto relayAt = text.find ("relay on udp ");

        if (listening != std::string::npos && relayAt != std::string::npos)
        {
            // 13 is the length of "listening on "; the URL runs to the end of the line.
            baseUrl = text.substr (listening + 13, text.find ('\n', listening) - listening - 13);
            port = (unsigned short)std::stoi (baseUrl.substr (baseUrl.rfind (':') + 1));
            const auto relayLine = text.substr (relayAt, text.find ('\n', relayAt) - relayAt);
            relay = (unsigned short)std::stoi (relayLine.substr (relayLine.rfind (':') + 1));
            return;
        }

        int status = 0;

        // waitpid also reaps the child, after which its id may be reused, so pid must be cleared
        // and never signalled again.
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1; // it ended without listening; output() says why
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

ServiceProcess::~ServiceProcess()
{
    stop();
    std::filesystem::remove (logFile);
}

std::string ServiceProcess::output() const
{
    return readFile (logFile);
}

// True only when the service exits with code 0 within 20 s of SIGTERM. After that it is killed and
// the result is false. A second call returns false without doing anything, so the destructor may
// follow an explicit stop().
bool ServiceProcess::stop()
{
    // kill() with 0 or -1 would signal a whole group of processes, or every one this user may
    // signal.
    if (pid <= 0)
        return false;

    ::kill (pid, SIGTERM);
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (! ended && std::chrono::steady_clock::now() < deadline)
    {
        ended = ::waitpid (pid, &status, WNOHANG) == pid;

        if (! ended)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }

    pid = -1;
    return ended && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

namespace
{
std::int64_t statusField (int pid, const std::string& name)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
    std::string line;

    // A line such as "VmHWM:   10240 kB" gives 10240 * 1024 = 10485760 bytes; stoll skips the
    // blanks and stops at the unit. A missing field gives -1.
    while (std::getline (in, line))
        if (line.rfind (name + ":", 0) == 0)
            return std::stoll (line.substr (name.size() + 1)) * 1024;

    return -1;
}
}

double processorSeconds (int pid)
{
    // Fields 14 and 15 of /proc/PID/stat, counted after the command's closing parenthesis.
    const auto stat = readFile ("/proc/" + std::to_string (pid) + "/stat");
    // The command name may itself hold spaces or parentheses, hence the search for the last one.
    // Two characters on is field 3, where the loop starts counting.
    std::istringstream fields (stat.substr (stat.rfind (')') + 2));
    std::string field;
    long long user = 0, system = 0;

    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            user = std::stoll (field);

        if (i == 15)
            system = std::stoll (field);
    }

    // Both fields count clock ticks: at 100 ticks a second, 30 user and 20 system ticks make 0.5
    // s.
    return double (user + system) / double (::sysconf (_SC_CLK_TCK));
}

std::int64_t peakResidentBytes (int pid)
{
    return statusField (pid, "VmHWM");
}

// Writing 5 to clear_refs sets the kernel's peak back to the present resident size, so a later
// peakResidentBytes() covers only what happened since.
void resetPeakResident (int pid)
{
    std::ofstream ("/proc/" + std::to_string (pid) + "/clear_refs") << "5";
}

//==============================================================================
UdpPeer::UdpPeer (const std::string& address, unsigned short port)
{
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto local = loopback (port, address);
    ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local));
}

UdpPeer::~UdpPeer()
{
    ::close (fd);
}

void UdpPeer::sendTo (unsigned short port, const Bytes& datagram)
{
    auto address = loopback (port);
    ::sendto (fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*> (&address), sizeof (address));
}

// Gives nullopt on timeout or error, while an empty datagram gives an empty Bytes. fromPort is
// written only when a datagram was received.
std::optional<Bytes> UdpPeer::receive (int timeoutMs, unsigned short* fromPort)
{
    if (! readable (fd, timeoutMs))
        return std::nullopt;

    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    Bytes data (65536);
    sockaddr_in from {};
    socklen_t length = sizeof (from);
    const auto n = ::recvfrom (fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*> (&from), &length);

    if (n < 0)
        return std::nullopt;

    data.resize (std::size_t (n));

    if (fromPort != nullptr)
        *fromPort = ntohs (from.sin_port);

    return data;
}

// Drops datagrams of other kinds, such as control messages, and goes on waiting; all the waits
// share one deadline.
std::optional<Bytes> UdpPeer::receivePacket (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (left.count() <= 0)
            return std::nullopt;

        auto d = receive (int (left.count()));

        if (! d)
            return std::nullopt;

        const auto kind = classifyDatagram (d->data(), d->size());

        if (kind == DatagramKind::audio || kind == DatagramKind::talk)
            return d;
    }
}

//==============================================================================
struct WebSocketClient::Impl
{
    asio::io_context io;
    asio::ssl::context tlsContext { asio::ssl::context::tls_client };
    std::unique_ptr<websocket::stream<beast::tcp_stream>> plain;
    std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
    bool open = false;

    std::thread reader;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Bytes> messages;
    bool ended = false;

    asio::ip::tcp::socket& socket()
    {
        return plain ? beast::get_lowest_layer (*plain).socket() : beast::get_lowest_layer (*secure).socket();
    }

    template <class Ws>
    void readAll (Ws& ws)
    {
        for (;;)
        {
            // A fresh buffer for each message, since read() appends to what the buffer already
            // holds.
            beast::flat_buffer buffer;
            beast::error_code ec;
            // Blocks without holding the lock, so receive() can take queued messages or time out
            // meanwhile.
            ws.read (buffer, ec);

            std::lock_guard<std::mutex> g (lock);

            if (ec)
            {
                // Any error ends the reading, a normal close included, and waiting callers are
                // woken so they need not sit out their timeout.
                ended = true;
                arrived.notify_all();
                return;
            }

            const auto data = buffer.cdata();
            const auto* p = static_cast<const std::uint8_t*> (data.data());
            messages.emplace_back (p, p + data.size());
            arrived.notify_all();
        }
    }
};

WebSocketClient::WebSocketClient (unsigned short port, const std::string& target, bool tls)
    : impl (std::make_unique<Impl>())
{
    const asio::ip::tcp::endpoint endpoint (asio::ip::make_address ("127.0.0.1"), port);
    beast::error_code ec;
    const auto host = "127.0.0.1:" + std::to_string (port);

    if (tls)
    {
        impl->tlsContext.set_default_verify_paths(); // honours SSL_CERT_FILE
        impl->tlsContext.set_verify_mode (asio::ssl::verify_peer);
        impl->secure =
            std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> (impl->io, impl->tlsContext);
        impl->secure->next_layer().set_verify_callback (asio::ssl::host_name_verification ("127.0.0.1"));
        // TCP, TLS and WebSocket are set up in that order, each only if the one before succeeded.
        // The first error stays in ec and decides whether the client counts as open.
        beast::get_lowest_layer (*impl->secure).connect (endpoint, ec);

        if (! ec)
            impl->secure->next_layer().handshake (asio::ssl::stream_base::client, ec);

        if (! ec)
            impl->secure->handshake (host, target, ec);
    }
    else
    {
        impl->plain = std::make_unique<websocket::stream<beast::tcp_stream>> (impl->io);
        beast::get_lowest_layer (*impl->plain).connect (endpoint, ec);

        if (! ec)
            impl->plain->handshake (host, target, ec);
    }

    impl->open = ! ec;
}

WebSocketClient::~WebSocketClient()
{
    beast::error_code ec;
    // Shutting the socket down makes the reader's blocked read return. Without it the join could
    // wait for ever, and the streams must not be destroyed while the thread still uses them. The
    // error is ignored, as the socket may never have connected.
    impl->socket().shutdown (asio::ip::tcp::socket::shutdown_both, ec);

    if (impl->reader.joinable())
        impl->reader.join();
}

bool WebSocketClient::connected() const noexcept
{
    return impl->open;
}

// A failed write is not reported here; a test sees the lost connection through endedWithin().
void WebSocketClient::send (const Bytes& message)
{
    beast::error_code ec;

    if (impl->plain)
    {
        impl->plain->binary (true);
        impl->plain->write (asio::buffer (message), ec);
    }
    else
    {
        impl->secure->binary (true);
        impl->secure->write (asio::buffer (message), ec);
    }
}

// Takes and discards messages until none comes in the time left or the connection ends, then looks
// at the flags. Messages that a test still needs must be received first.
bool WebSocketClient::endedWithin (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (left.count() <= 0 || ! receive (int (left.count())).has_value())
            break;
    }

    const std::lock_guard<std::mutex> g (impl->lock);
    return ! impl->open || impl->ended;
}

std::optional<Bytes> WebSocketClient::receive (int timeoutMs)
{
    if (! impl->open)
        return std::nullopt;

    // The reader starts with the first receive() and serves all later ones; until then incoming
    // messages wait in the socket.
    if (! impl->reader.joinable())
        impl->reader = std::thread (
            [this]
            {
                if (impl->plain)
                    impl->readAll (*impl->plain);
                else
                    impl->readAll (*impl->secure);
            });

    std::unique_lock<std::mutex> g (impl->lock);
    // The condition is checked before waiting as well, so a message that came earlier is returned
    // at once.
    impl->arrived.wait_for (g, std::chrono::milliseconds (timeoutMs),
                            [this] { return ! impl->messages.empty() || impl->ended; });

    // The queue is looked at before the end is reported, so messages that came before a close are
    // still delivered, one a call.
    if (impl->messages.empty())
        return std::nullopt;

    auto message = std::move (impl->messages.front());
    impl->messages.pop_front();
    return message;
}

//==============================================================================
Bytes datagramOf (const std::string& text)
{
    // The bytes as they stand, with no terminator: "SUBS\x01" gives five.
    return { text.begin(), text.end() };
}

// Two channels make an audio packet, any other number a talk packet. A sealed one has only the
// flag and the size of a sealed packet: its payload is the same filler, not encrypted data.
Bytes audioPacket (std::uint32_t sequence, bool sealed, std::uint8_t channels)
{
    auto header = channels == 2 ? StreamPacketHeader::audio (48000, sequence, 128)
                                : StreamPacketHeader::talk (48000, sequence, 128);

    if (sealed)
        header.flags = StreamPacketHeader::sealedFlag;

    Bytes packet (sealed ? header.sealedPacketBytes() : header.clearPacketBytes());
    header.write (packet.data());

    // The filler depends on position and sequence, so neighbouring packets differ and a mix-up
    // shows. It wraps at 256: index 100 in sequence 3 gives 703, stored as 191.
    for (std::size_t i = StreamPacketHeader::size; i < packet.size(); ++i)
        packet[i] = std::uint8_t (i * 7 + sequence);

    return packet;
}
}
