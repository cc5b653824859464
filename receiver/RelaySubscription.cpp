/*
 * Keeps one relay connection alive by passing flags between the socket's callbacks and the turn
 * loop. The callbacks record when the socket opened, that it closed and whether audio was
 * accepted; turn reads them, schedules a retry and makes it. Back-off state lives in failures,
 * which accepted audio clears and each retry raises. Call begin before the first turn, since it
 * arms the first connect.
 */
#include "RelaySubscription.h"

#include <algorithm>

namespace korvid
{
RelaySubscription::RelaySubscription (ReceiverStream& s) : stream (s)
{
    socket.onOpen = [this] {
        openedAtMs = stream.getClock().nowMs();

        // A reopened socket keeps the reconnecting status, which turn needs to tell a silent
        // reopening from a first connection.
        if (stream.getStatus() != ReceiverStatus::reconnecting)
            stream.setStatus (ReceiverStatus::connecting);
    };

    socket.onClose = [this] {
        if (gotPacket)
            stream.setStatus (ReceiverStatus::reconnecting);

        {
            // Set under the lock so that turn can't test the flag, miss the change and then sleep
            // through the notification.
            const std::lock_guard<std::mutex> sl (wakeLock);
            closed = true;
        }

        wake.notify_all();
    };

    socket.onMessage = [this] (const std::uint8_t* data, std::size_t length) {
        // handlePacket returns nothing, so a change in the count is the sign that audio was
        // accepted; other messages leave the back-off as it is.
        const auto before = stream.getAcceptedPackets();
        stream.handlePacket (data, length);

        if (stream.getAcceptedPackets() != before)
        {
            gotPacket = true;
            failures = 0;
        }
    };
}

void RelaySubscription::begin (const std::string& relayAddress)
{
    address = relayAddress;
    firstConnectDue = true;
    reconnectAtMs = -1.0;
    closed = false;
    gotPacket = false;
    failures = 0;
    openedAtMs = -1.0;
    attempts = 0;
}

void RelaySubscription::connectNow (const std::function<bool()>& shouldStop)
{
    ++attempts;

    // A failed connect counts as a close, so the next turn schedules a retry.
    if (! socket.connect (address, connectTimeoutMs, shouldStop))
        closed = true;
}

void RelaySubscription::turn (const std::function<bool()>& shouldStop)
{
    const double now = stream.getClock().nowMs();

    // The first connect runs here, on the engine's thread, so that it never holds up the message
    // thread and a failed one waits its back-off like any other.
    if (firstConnectDue)
    {
        firstConnectDue = false;
        connectNow (shouldStop);
    }
    else if (closed)
    {
        if (reconnectAtMs < 0.0)
        {
            // The first wait uses index 0, 1000 ms. The retry then raises failures to 1, so
            // another close without audio waits 2000 ms; from 3 on the index stays at 8000 ms.
            reconnectAtMs = now + backOffMs[(size_t) std::min (failures.load(), 3)];
        }
        else if (now >= reconnectAtMs)
        {
            ++failures;
            closed = false;
            openedAtMs = -1.0;
            reconnectAtMs = -1.0;
            stream.requestReset();
            socket.close();
            connectNow (shouldStop);
        }
    }

    const auto status = stream.getStatus();
    const double opened = openedAtMs.load();
    // now was read before any connect in this turn, so a socket opened during it has a negative
    // age and doesn't count as long open.
    const bool reopenedLongAgo = ! closed && opened >= 0.0 && now - opened > ReceiverStream::silenceMs;

    if (status != ReceiverStatus::idle && stream.msSinceLastPacket() > ReceiverStream::silenceMs
        && (status != ReceiverStatus::reconnecting || reopenedLongAgo))
        stream.setStatus (ReceiverStatus::nothingArriving);

    std::unique_lock<std::mutex> sl (wakeLock);
    // Once a retry is scheduled the condition is false, so turns keep their 20 ms pace instead of
    // spinning while closed stays set.
    wake.wait_for (sl, std::chrono::milliseconds (turnWaitMs), [this] { return closed.load() && reconnectAtMs < 0.0; });
}

void RelaySubscription::end()
{
    socket.close();
}
}
