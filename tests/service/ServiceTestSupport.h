#pragma once
// Talking to the stand-in service as its clients do: curl for HTTP, UDP sockets and a WebSocket
// client for the relay, and service processes of a test's own beside the shared fixture.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvid::test
{
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

/** The one instance the test run shares (the CTest fixture), on the fixed ports. */
std::string fixtureUrl();
unsigned short fixtureRelayPort();
std::filesystem::path fixtureDataFolder();
std::filesystem::path serviceExecutable();

struct HttpResult
{
    int status = 0; // 0: no answer
    std::string headers;
    std::string body;

    /** The value of a header of the final answer (case-insensitive name), or "". */
    std::string header (const std::string& name) const;
    Json json() const;
};

/** How the fixture's log shows an "Authorization: Bearer" header of that token. */
std::string loggedBearer (const std::string& token);

/** Runs curl with these arguments (the address among them); never follows redirects. */
HttpResult curl (const std::vector<std::string>& args);

/** Sends raw bytes on a fresh TCP connection and returns whatever comes back until it closes. */
std::string rawHttp (unsigned short port, const std::string& bytes, int timeoutMs = 5000);

/** A TCP connection to 127.0.0.1 from a loopback address of the test's choice, left open. */
class TcpConnection
{
public:
    explicit TcpConnection (unsigned short port, const std::string& from = "127.0.0.1");
    ~TcpConnection();
    TcpConnection (const TcpConnection&) = delete;
    TcpConnection& operator= (const TcpConnection&) = delete;

    bool send (const std::string& bytes);
    /** Whether the server closed (or reset) it within timeoutMs; what it sent first is read and dropped. */
    bool closedWithin (int timeoutMs);

private:
    int fd = -1;
};

/** Test-control helpers against a service at base (which must run with --test-controls). */
std::string makeAccount (const std::string& base, const std::string& email, std::optional<std::int64_t> cap = {});
std::string studioTokenFor (const std::string& base, const std::string& accountToken);
void addRule (const std::string& base, const Json& rule);
void clearRules (const std::string& base);
void advanceClock (const std::string& base, std::int64_t ms);
/** Sets the service's clock back to this machine's, wherever earlier tests moved it. */
void alignClock (const std::string& base);
std::string bearer (const std::string& token);
/** A fresh, unique e-mail address for one test. */
std::string uniqueEmail();

/** An orvo-service of the test's own, on free ports, in its own data folder; stopped with its scope.
    descriptorLimit: run it under "ulimit -n" of that many (0: this process's limit). */
class ServiceProcess
{
public:
    explicit ServiceProcess (const std::filesystem::path& dataFolder, std::vector<std::string> extraArgs = {},
                             int descriptorLimit = 0);
    ~ServiceProcess();

    bool running() const noexcept { return pid > 0; }
    const std::string& url() const noexcept { return baseUrl; }
    unsigned short httpPort() const noexcept { return port; }
    unsigned short relayPort() const noexcept { return relay; }
    int processId() const noexcept { return pid; }
    std::string output() const;

    /** SIGTERM, then waits; true when it stopped by itself with exit code 0. */
    bool stop();

private:
    std::filesystem::path logFile;
    int pid = -1;
    std::string baseUrl;
    unsigned short port = 0, relay = 0;
};

/** The processor time a process has used so far, user and system, in seconds (from /proc). */
double processorSeconds (int pid);

/** Peak and current resident memory of a process, in bytes (from /proc). */
std::int64_t peakResidentBytes (int pid);
/** Resets the peak to the current resident size. */
void resetPeakResident (int pid);

/** A UDP socket on a loopback address (127.0.0.1 unless told) talking to the relay on 127.0.0.1;
    port 0 for any free one. */
class UdpPeer
{
public:
    explicit UdpPeer (const std::string& address = "127.0.0.1", unsigned short port = 0);
    ~UdpPeer();
    UdpPeer (const UdpPeer&) = delete;
    UdpPeer& operator= (const UdpPeer&) = delete;

    void sendTo (unsigned short port, const Bytes& datagram);
    /** The next datagram within timeoutMs, with the port it came from. */
    std::optional<Bytes> receive (int timeoutMs, unsigned short* fromPort = nullptr);
    /** The next datagram within timeoutMs that is not one of the control kinds. */
    std::optional<Bytes> receivePacket (int timeoutMs);

private:
    int fd = -1;
};

/** A WebSocket client of the relay ("/ws?c=" + code), plain or over TLS. */
class WebSocketClient
{
public:
    WebSocketClient (unsigned short port, const std::string& target, bool tls = false);
    ~WebSocketClient();

    bool connected() const noexcept;
    std::optional<Bytes> receive (int timeoutMs);
    /** Whether the server ended the connection within timeoutMs (messages meanwhile are dropped). */
    bool endedWithin (int timeoutMs);
    void send (const Bytes& message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** A whole file's bytes. */
std::string readFile (const std::filesystem::path& path);

Bytes datagramOf (const std::string& text);
/** A whole "AUD0" (or "TALK" with channels 1) packet of 128 frames at 48 kHz with a recognisable payload. */
Bytes audioPacket (std::uint32_t sequence, bool sealed = true, std::uint8_t channels = 2);
}
