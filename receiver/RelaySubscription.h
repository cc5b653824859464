#pragma once
// The receiver's road through the web service's relay, one turn at a time: one WebSocket whose
// binary messages are the stream's packets, opened on the engine's thread and opened again after
// every close, waiting 1, 2, 4 and then 8 s while nothing arrives (1 s again once packets came).

#include "ReceiverStream.h"

#include "platform/WebSocketClient.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace korvid
{
class RelaySubscription
{
public:
    static constexpr std::array<double, 4> backOffMs { 1000.0, 2000.0, 4000.0, 8000.0 };
    static constexpr int connectTimeoutMs = 10000;
    static constexpr int turnWaitMs = 20;

    explicit RelaySubscription (ReceiverStream& stream);

    /** The relay's WebSocket address; the first turn connects to it. */
    void begin (const std::string& relayAddress);

    /** One turn: (re)connects when due (a connect ends early once shouldStop says so), says
        "nothing arriving" after 3 s without a packet, then waits up to 20 ms (less when the
        connection closes meanwhile). */
    void turn (const std::function<bool()>& shouldStop);

    /** Closes the WebSocket; its receive thread has ended when this returns. */
    void end();

    /** Connection attempts since begin, the first included. */
    int getAttempts() const noexcept { return attempts.load(); }

private:
    void connectNow (const std::function<bool()>& shouldStop);

    ReceiverStream& stream;
    WebSocketClient socket;
    std::string address;

    bool firstConnectDue = false;
    double reconnectAtMs = -1.0; // -1: not scheduled
    std::atomic<bool> closed { false };
    std::atomic<bool> gotPacket { false };
    std::atomic<int> failures { 0 };
    std::atomic<double> openedAtMs { -1.0 }; // -1: not open since the last attempt
    std::atomic<int> attempts { 0 };

    std::mutex wakeLock;
    std::condition_variable wake;

    RelaySubscription (const RelaySubscription&) = delete;
    RelaySubscription& operator= (const RelaySubscription&) = delete;
};
}
