#pragma once
// A receiver's processor that plays what the benchmark hands it as "AUD0" packets: its engine is
// connected to a socket on loopback that never sends, so no packet arrives but the benchmark's.

#include "receiver/ReceiverProcessor.h"

#include "platform/UdpSocket.h"
#include "transport/StreamPackets.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace korvid::bench
{
class FedReceiver
{
public:
    static constexpr int packetFrames = 128;

    FedReceiver (double hostRate, int block, std::uint32_t rate) : streamRate (rate)
    {
        ::setenv ("KORVID_SETTINGS_NS", "bench", 1);
        processor.setPlayConfigDetails (0, 2, hostRate, block);
        processor.prepareToPlay (hostRate, block);

        if (auto* latency = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters().getFirst()))
            latency->setValueNotifyingHost (0.0f); // the shortest: 64 ms

        silentSender.bind (0);
        processor.getEngine().connect ("127.0.0.1", silentSender.getBoundPort(), "bench", "");
    }

    ~FedReceiver() { processor.getEngine().stop(); }

    /** Interleaved stereo frames, a packet of 128 at a time. */
    void feed (const float* interleaved, int frames)
    {
        for (int start = 0; start < frames; start += packetFrames)
        {
            const int n = std::min (packetFrames, frames - start);
            StreamPacketHeader::audio (streamRate, sequence++, (std::uint16_t) n).write (packet.data());
            std::memcpy (packet.data() + StreamPacketHeader::size, interleaved + 2 * start, sizeof (float) * 2 * (std::size_t) n);
            processor.getEngine().handlePacket (packet.data(), StreamPacketHeader::size + sizeof (float) * 2 * (std::size_t) n);
        }
    }

    int fill() { return processor.getEngine().getRing().snapshot().fill; }

    ReceiverProcessor processor;

private:
    const std::uint32_t streamRate;
    UdpSocket silentSender;
    std::uint32_t sequence = 0;
    std::array<std::uint8_t, StreamPacketHeader::size + packetFrames * 2 * sizeof (float)> packet {};
};
}
