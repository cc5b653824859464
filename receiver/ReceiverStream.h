#pragma once
// One connection's stream at the receiver: what the packets that reach it do. "AUD0" fills the
// jitter ring in sequence (silence where packets were lost), "TALK" fills the talkback FIFO at the
// host's rate, and the status says what the user hears. Nothing in a packet's header acts until
// the packet is known good: whole, at a rate real streams have, and sealed with the connection's
// key whenever it has one.

#include "JitterRing.h"

#include "transport/Clock.h"
#include "transport/StreamSealing.h"
#include "transport/TalkPacket.h"
#include "transport/TalkbackReceiver.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvid
{
enum class ReceiverStatus : int
{
    idle = 0,
    connecting = 1,      // connecting, or the ring is filling
    playing = 2,
    nothingArriving = 3, // no accepted packet for more than 3 s
    reconnecting = 4     // the relay connection closed after packets had arrived
};

class ReceiverStream
{
public:
    static constexpr int maxAudioFrames = 8192;
    /** The longest packet a stream takes: an "AUD0" of the most frames, sealed (longer than any
        "TALK"). */
    static constexpr std::size_t maxPacketBytes =
        StreamPacketHeader::size + StreamPacketHeader::sealOverhead + maxAudioFrames * 2 * sizeof (float);
    static_assert (maxPacketBytes >= TalkPacket::maxBytes);
    static constexpr double ringSeconds = 2.0;
    static constexpr double talkSeconds = 2.0;
    static constexpr double defaultRingRate = 48000.0;
    static constexpr double silenceMs = 3000.0;
    /** Packets missing ahead of one that arrives are filled with silence up to this many; a
        longer jump starts the ring over. */
    static constexpr std::uint32_t maxLostPackets = 2000;
    /** A packet at most this far behind the expected one is late and dropped; further behind, the
        sender has started over. */
    static constexpr std::uint32_t lateWindow = 1000;

    explicit ReceiverStream (const Clock& clock = steadyClock());

    //==============================================================================
    // Message thread, while no packet thread runs

    /** A new connection, with its live code (empty: none): derives the key, empties the ring under
        a new generation, drops queued talkback and starts listening for talkback. */
    void begin (std::string_view code);

    /** The connection is over: talkback off, status idle. */
    void end();

    /** From the host's prepare only, never while the audio thread reads: the talkback's rate. */
    void setHostRate (double rate) { talkback.prepare (rate); }

    //==============================================================================
    // The packet thread (one at a time)

    /** One datagram or relay message. */
    void handlePacket (const std::uint8_t* data, std::size_t length);

    /** Any thread: the next packet starts the ring and the sequence over (a new relay connection
        may resume the stream anywhere). */
    void requestReset() noexcept { resetPending = true; }

    void setStatus (ReceiverStatus s) noexcept { status.store ((int) s); }

    //==============================================================================
    // Any thread

    ReceiverStatus getStatus() const noexcept { return (ReceiverStatus) status.load(); }
    /** The stream's rate as its packets give it; 0 until the first. */
    double getStreamRate() const noexcept { return streamRate.load(); }
    /** Changes whenever the ring starts over on a new rate or a new connection. */
    int getGeneration() const noexcept { return generation.load(); }
    /** Since the last packet that passed every check, or since begin. */
    double msSinceLastPacket() const noexcept { return clock.nowMs() - lastPacketMs.load(); }
    bool isTalkInEnabled() const noexcept { return talkInEnabled.load(); }
    /** Frames of silence written in place of lost packets since begin. */
    std::uint64_t getLostFrames() const noexcept { return lostFrames.load(); }
    /** "AUD0" packets that passed every check and reached the ring, since the stream was made. */
    std::uint64_t getAcceptedPackets() const noexcept { return acceptedPackets.load(); }

    JitterRing& getRing() noexcept { return ring; }
    TalkbackReceiver& getTalkback() noexcept { return talkback; }
    const Clock& getClock() const noexcept { return clock; }

private:
    void handleAudio (const std::uint8_t* data, std::size_t length);
    void handleTalk (const std::uint8_t* data, std::size_t length);
    /** Follows the sequence numbers; false for a late packet, which is dropped. */
    bool followSequence (std::uint32_t sequence, int frames);

    const Clock& clock;
    JitterRing ring;
    TalkbackReceiver talkback;

    StreamKey key {};
    bool keyValid = false;
    std::array<float, maxAudioFrames * 2> openScratch {};
    std::array<float, TalkPacket::maxFrames> talkScratch {};
    bool seqValid = false;
    std::uint32_t expectedSeq = 0;

    std::atomic<double> lastPacketMs { 0.0 };
    std::atomic<int> status { (int) ReceiverStatus::idle };
    std::atomic<double> streamRate { 0.0 };
    std::atomic<int> generation { 0 };
    std::atomic<bool> talkInEnabled { false };
    std::atomic<std::uint64_t> lostFrames { 0 };
    std::atomic<std::uint64_t> acceptedPackets { 0 };
    std::atomic<bool> resetPending { false };

    ReceiverStream (const ReceiverStream&) = delete;
    ReceiverStream& operator= (const ReceiverStream&) = delete;
};
}
