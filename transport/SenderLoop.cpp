/*
 * Drives the sender in turns: each one copies the relay state, announces the host, reads waiting
 * datagrams, expires silent subscribers and then tries to send one packet of tone or source audio.
 * Both audio paths fill the same frame buffer and meet in one send step, which builds a clear
 * packet and, where the relay needs it, a sealed one. A turn that returns false lets the thread
 * idle, and what that wait saw decides whether the next turn reads the socket.
 */
#include "SenderLoop.h"

#include "SampleRates.h"
#include "StreamSealing.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace korvid
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
}

SenderLoop::SenderLoop (RelayLink::StartLookup startLookup) : relay (std::move (startLookup))
{
}

bool SenderLoop::bindToPort (int port)
{
    // The port is stored after a failed bind too; it is atomic because other threads read it.
    const bool bound = socket.bind (port);
    boundPort = socket.getBoundPort();
    return bound;
}

void SenderLoop::setSampleRate (double rate) noexcept
{
    // A refused rate leaves the previous one in force, as the tone divides by it.
    if (std::isfinite (rate) && rate > 0.0)
        streamRate = usableSampleRate (rate);
}

bool SenderLoop::turn (double nowMs)
{
    // One copy serves the whole turn, so opening talkback and sealing audio use the same key even
    // if the relay is changed meanwhile.
    relayView = relay.view();
    sendHostWhenDue (nowMs);

    if (datagramsMayWait)
        pollIncoming (nowMs);

    // The idle result spares one read only; a turn without a wait before it must poll again.
    datagramsMayWait = true;
    // Runs after polling, so a "KEEP" that was already waiting counts before its sender is judged
    // silent.
    subscribers.expire (nowMs);
    return testTone.load() ? sendToneWhenDue (nowMs) : sendFromSource();
}

void SenderLoop::idle (int timeoutMs) noexcept
{
    // Without a socket there is nothing to wait on, and returning at once would make the thread
    // spin.
    if (! socket.isBound())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (timeoutMs));
        return;
    }

    // What the wait saw spares the next turn a read when nothing came.
    datagramsMayWait = socket.waitForData (timeoutMs);
}

void SenderLoop::sendHostWhenDue (double nowMs)
{
    if (! relayView.isLive() || (lastHostMs && nowMs - *lastHostMs < hostIntervalMs))
        return;

    // Noted even when the endpoint is still unknown: if the lookup ends 200 ms later, "HOST" goes
    // out at the next interval, 800 ms after that.
    lastHostMs = nowMs;

    // Until the relay's host is known there is nowhere to send it; the lookup goes on meanwhile.
    if (relayView.endpoint)
        socket.send (*relayView.endpoint, relayView.host.data(), relayView.host.size);
}

void SenderLoop::pollIncoming (double nowMs)
{
    UdpEndpoint from;

    for (int i = 0; i < maxDatagramsPerTurn; ++i)
    {
        const int length = socket.receive (received.data(), received.size(), from);

        if (length <= 0)
            return;

        handler.handle (received.data(), (std::size_t) length, from, nowMs, relayView);
    }
}

bool SenderLoop::sendToneWhenDue (double nowMs)
{
    if (nowMs < nextToneMs)
        return false;

    const double rate = streamRate.load();
    const double increment = twoPi * toneFrequency / rate;

    for (int i = 0; i < framesPerPacket; ++i)
    {
        const float v = (float) std::sin (tonePhase) * toneAmplitude;
        frames[(std::size_t) (2 * i)] = v;
        frames[(std::size_t) (2 * i + 1)] = v;
        tonePhase += increment;

        // Keeps the phase small over long runs; one subtraction is enough while the rate is above
        // the tone's frequency.
        if (tonePhase >= twoPi)
            tonePhase -= twoPi;
    }

    sendProgramPacket();

    const double packetMs = framesPerPacket * 1000.0 / rate;
    // Counts from the due time, not from now, so late turns do not slow the tone: at 48000 Hz a
    // packet lasts 2.67 ms, and a 10 ms delay is made up by the following turns.
    nextToneMs += packetMs;

    if (nextToneMs < nowMs - toneCatchUpMs)
        nextToneMs = nowMs + packetMs; // after a long stall the tone restarts from now

    return true;
}

bool SenderLoop::sendFromSource()
{
    // The source is read even when nobody listens, so it keeps draining.
    if (programSource == nullptr || ! programSource->read (frames.data(), framesPerPacket))
        return false;

    sendProgramPacket();
    return true;
}

void SenderLoop::sendProgramPacket()
{
    if (! sendAudio.load() || subscribers.isEmpty())
        return;

    auto header = StreamPacketHeader::audio ((std::uint32_t) streamRate.load(), sequence, framesPerPacket);
    header.write (clearPacket.data());
    std::memcpy (clearPacket.data() + StreamPacketHeader::size, frames.data(), header.clearPayloadBytes());
    bool sealed = false;
    int count = 0;

    for (const auto& subscriber : subscribers.subscribers())
    {
        const auto& to = subscriber.endpoint;

        if (! relayView.isRelayEndpoint (to))
        {
            // The entry points into the packet buffer, which must stay unchanged until the send
            // below. The subscriber cap equals the array size, so the index stays in range.
            outgoing[(std::size_t) count++] = { to, clearPacket.data(), clearPacket.size() };
            continue;
        }

        // The relay gets the sealed copy or nothing: never the program in the clear.
        if (! relayView.sealsFor (to))
            continue;

        if (! sealed)
        {
            // The flag must be in the header before sealing, because the tag covers the header
            // bytes. One sealed copy serves every relay entry of this packet.
            header.flags = StreamPacketHeader::sealedFlag;
            header.write (sealedPacket.data());
            sealPacket (relayView.key, sealedPacket.data(), clearPacket.data() + StreamPacketHeader::size,
                        header.clearPayloadBytes(), sealedPacket.data() + StreamPacketHeader::size);
            sealed = true;
        }

        outgoing[(std::size_t) count++] = { to, sealedPacket.data(), sealedPacket.size() };
    }

    socket.send (outgoing.data(), count);
    // Clear and sealed copies share one number; packets held back by the early return use none.
    ++sequence;
}
}
