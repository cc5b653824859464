#pragma once
// Everything the network sender's thread does, one turn at a time and without the thread: "HOST"
// to the relay every second while live, control datagrams and talkback in, silent subscribers out,
// and every 128 frames of program audio (or of the test tone) as one "AUD0" packet to each
// subscriber: sealed toward the relay, in the clear to everyone else. Tests drive the turns with
// times of their own.

#include "ProgramSource.h"
#include "RelayLink.h"
#include "SenderDatagramHandler.h"
#include "StreamPackets.h"
#include "SubscriberList.h"
#include "TalkbackSink.h"

#include "platform/UdpSocket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvid
{
class SenderLoop
{
public:
    static constexpr int framesPerPacket = 128;
    static constexpr double hostIntervalMs = 1000.0;
    static constexpr double toneCatchUpMs = 100.0;
    static constexpr double toneFrequency = 1000.0;
    static constexpr float toneAmplitude = 0.2f;
    /** Datagrams read in one turn at most, so that a flood cannot hold the program back. */
    static constexpr int maxDatagramsPerTurn = 256;

    explicit SenderLoop (RelayLink::StartLookup startLookup = NameLookup::start);

    //==============================================================================
    // Before the loop's thread starts

    /** Binds the socket (0: any free port); false when the port cannot be had. */
    bool bindToPort (int port);
    void setSource (ProgramSource* source) noexcept { programSource = source; }
    void setTalkbackSink (TalkbackSink* sink) noexcept { handler.setTalkbackSink (sink); }

    //==============================================================================
    // Any thread

    int getBoundPort() const noexcept { return boundPort.load(); }
    void setTestTone (bool on) noexcept { testTone = on; }
    /** Ignored unless the rate is finite and above 0. */
    void setSampleRate (double rate) noexcept;
    void setSendAudio (bool on) noexcept { sendAudio = on; }
    bool isSendingAudio() const noexcept { return sendAudio.load(); }
    bool reachabilityWarning() const noexcept { return subscribers.reachabilityWarning(); }

    /** Message thread; never waits (see RelayLink). */
    void setRelay (const std::string& host, int port, std::string_view code) { relay.setRelay (host, port, code); }

    //==============================================================================
    // The loop's thread

    /** Before the first turn: the test tone is due from now. */
    void begin (double nowMs) noexcept { nextToneMs = nowMs; }
    /** One turn at nowMs; false when no packet was due, so that the thread may idle. */
    bool turn (double nowMs);
    /** Waits up to timeoutMs, and less when a datagram arrives. */
    void idle (int timeoutMs) noexcept;

private:
    void sendHostWhenDue (double nowMs);
    void pollIncoming (double nowMs);
    bool sendToneWhenDue (double nowMs);
    bool sendFromSource();
    void sendProgramPacket();

    static constexpr std::size_t clearPacketBytes = StreamPacketHeader::size + framesPerPacket * 2 * sizeof (float);
    static constexpr std::size_t sealedPacketBytes = clearPacketBytes + StreamPacketHeader::sealOverhead;

    UdpSocket socket;
    std::atomic<int> boundPort { 0 };
    SubscriberList subscribers;
    RelayLink relay;
    RelayView relayView; // copied from the link at the start of every turn
    SenderDatagramHandler handler { subscribers };
    ProgramSource* programSource = nullptr;

    std::atomic<bool> testTone { false };
    std::atomic<bool> sendAudio { true };
    std::atomic<double> streamRate { 48000.0 };

    double tonePhase = 0.0;
    double nextToneMs = 0.0;
    std::optional<double> lastHostMs;
    std::uint32_t sequence = 0;

    std::array<std::uint8_t, SenderDatagramHandler::maxDatagramBytes> received {};
    std::array<float, framesPerPacket * 2> frames {};
    std::array<std::uint8_t, clearPacketBytes> clearPacket {};
    std::array<std::uint8_t, sealedPacketBytes> sealedPacket {};
    std::array<OutgoingDatagram, SubscriberList::maxSubscribers> outgoing {};
    bool datagramsMayWait = true; // false after an idle wait in which none arrived
};
}
