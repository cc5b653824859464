#include "ReceiverStream.h"

#include <cmath>
#include <cstring>

namespace korvid
{
namespace
{
constexpr std::size_t reservedByteOffset = 6;

/** Values that are not audio never reach the speakers. */
void zeroNonFinite (float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
}

ReceiverStream::ReceiverStream (const Clock& c) : clock (c), talkback (c, talkSeconds)
{
}

void ReceiverStream::begin (std::string_view code)
{
    keyValid = deriveStreamKey (reinterpret_cast<const std::uint8_t*> (code.data()), code.size(), key);

    // A fresh ring first, then the new generation: once the audio thread sees it, it drops what it
    // still holds of the previous stream, and the ring has nothing older left to give.
    const double rate = streamRate.load();
    ring.init (rate > 0.0 ? rate : defaultRingRate, 2, ringSeconds);
    ++generation;

    talkback.discardQueued();
    talkInEnabled = true;

    seqValid = false;
    resetPending = false;
    lostFrames = 0;
    lastPacketMs = clock.nowMs();
    status = (int) ReceiverStatus::connecting;
}

void ReceiverStream::end()
{
    talkInEnabled = false;
    status = (int) ReceiverStatus::idle;
}

void ReceiverStream::handlePacket (const std::uint8_t* data, std::size_t length)
{
    if (resetPending.exchange (false))
    {
        seqValid = false;
        ring.reset();
    }

    if (data == nullptr || length < StreamPacketHeader::size)
        return;

    switch (classifyDatagram (data, length))
    {
        case DatagramKind::audio: handleAudio (data, length); break;
        case DatagramKind::talk:  handleTalk (data, length); break;
        case DatagramKind::subscribe:
        case DatagramKind::keepAlive:
        case DatagramKind::unsubscribe:
        case DatagramKind::join:
        case DatagramKind::host:
        case DatagramKind::unknown: break;
    }
}

void ReceiverStream::handleAudio (const std::uint8_t* data, std::size_t length)
{
    const auto header = StreamPacketHeader::read (data, length);

    if (! header || header->version != StreamPacketHeader::currentVersion || header->channels != 2
        || data[reservedByteOffset] != 0 || header->frameCount < 1 || header->frameCount > maxAudioFrames)
        return;

    const bool sealed = header->isSealed();

    if (length < (sealed ? header->sealedPacketBytes() : header->clearPacketBytes()))
        return;

    // The rate sizes the ring: one that no stream has would make it huge or useless.
    const auto rate = header->sampleRate;

    if (rate < StreamPacketHeader::lowestSampleRate || rate > StreamPacketHeader::highestSampleRate)
        return;

    // With a key only what it opens is the sender's; without one a sealed packet cannot be read.
    if (sealed != keyValid)
        return;

    const int frames = header->frameCount;
    const auto bytes = header->clearPayloadBytes();
    auto* samples = openScratch.data();

    if (sealed)
    {
        if (! openPacket (key, data, data + StreamPacketHeader::size, length - StreamPacketHeader::size,
                          reinterpret_cast<std::uint8_t*> (samples), bytes))
            return;
    }
    else
    {
        std::memcpy (samples, data + StreamPacketHeader::size, bytes);
    }

    // From here on the header is the sender's own.
    lastPacketMs = clock.nowMs();

    if ((double) rate != streamRate.load())
    {
        ring.init ((double) rate, 2, ringSeconds); // allocates before it takes the ring's lock
        streamRate = (double) rate;
        ++generation;
        seqValid = false;
    }

    if (! followSequence (header->sequence, frames))
        return;

    zeroNonFinite (samples, frames * 2);
    ring.write (samples, frames);
    ++acceptedPackets;

    if (! ring.snapshot().prebuffering)
        status = (int) ReceiverStatus::playing;
    else if (getStatus() != ReceiverStatus::reconnecting)
        status = (int) ReceiverStatus::connecting;
}

bool ReceiverStream::followSequence (std::uint32_t sequence, int frames)
{
    if (seqValid && sequence != expectedSeq)
    {
        const std::uint32_t ahead = sequence - expectedSeq; // wraps: a late packet is far "ahead"

        if (ahead <= maxLostPackets)
        {
            const auto silence = (int) ahead * frames; // as if the lost packets were as long as this one
            ring.writeSilence (silence);
            lostFrames += (std::uint64_t) silence;
        }
        else if (ahead < 0x80000000u)
        {
            ring.reset();
        }
        else if (expectedSeq - sequence < lateWindow)
        {
            return false;
        }
        else
        {
            ring.reset();
        }
    }

    expectedSeq = sequence + 1;
    seqValid = true;
    return true;
}

void ReceiverStream::handleTalk (const std::uint8_t* data, std::size_t length)
{
    if (! talkInEnabled.load())
        return;

    const auto packet = openTalkPacket (data, length, keyValid ? &key : nullptr, talkScratch.data());

    if (packet.frames == 0 || packet.sealed != keyValid)
        return;

    zeroNonFinite (talkScratch.data(), packet.frames);
    talkback.receive (talkScratch.data(), packet.frames, (double) packet.sampleRate);
}
}
