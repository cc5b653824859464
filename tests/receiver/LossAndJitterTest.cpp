// The stream through a bad network, in real time: the network sender streams counting frames to
// the receiver through a relay in user space that drops, duplicates, reorders and delays packets.
// What plays is the stream itself, with silence exactly where packets were lost and nowhere else.

#include "receiver/ReceiverProcessor.h"

#include "tests/support/TestSupport.h"
#include "transport/NetworkSender.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace korvid;
using Steady = std::chrono::steady_clock;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int packetFrames = 128;

/** Program audio that becomes ready in real time: frame k (from 0) is k + 1 on the left and its
    negation on the right, so every frame says where it belongs. */
class CountingProgram final : public ProgramSource
{
public:
    bool read (float* out, int frames) override
    {
        const std::chrono::duration<double> elapsed = Steady::now() - started;

        if ((double) (produced + frames) > elapsed.count() * sampleRate)
            return false;

        for (int f = 0; f < frames; ++f)
        {
            out[2 * f] = (float) (produced + f + 1);
            out[2 * f + 1] = -(float) (produced + f + 1);
        }

        produced += frames;
        return true;
    }

private:
    const Steady::time_point started = Steady::now();
    std::int64_t produced = 0;
};

/** Sits between the receiver (in front) and the sender (behind): passes the receiver's control
    datagrams back, and the sender's packets forward, each delayed by up to jitterMs (in order, as
    a queue on a real path delays them), some dropped, some twice, some overtaken by the next. */
class ImpairingRelay
{
public:
    struct Impairments
    {
        double loss = 0.01, duplicates = 0.01, reorders = 0.005, jitterMs = 20.0;
    };

    ImpairingRelay (int senderPort, Impairments impairments) : sender (UdpEndpoint::loopback ((std::uint16_t) senderPort)), how (impairments)
    {
        front.bind (0);
        back.bind (0);
        thread = std::thread ([this] { run(); });
    }

    ~ImpairingRelay()
    {
        done = true;
        thread.join();
    }

    int port() const { return front.getBoundPort(); }

    /** The packets that the receiver cannot play, by the first frame they carry. */
    std::set<std::int64_t> unplayable()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return lost;
    }

    int duplicated() const { return duplicates.load(); }

private:
    struct Held
    {
        Steady::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    static std::int64_t packetOf (const std::vector<std::uint8_t>& bytes)
    {
        float first = 0.0f;
        std::memcpy (&first, bytes.data() + StreamPacketHeader::size, sizeof (float));
        return ((std::int64_t) first - 1) / packetFrames;
    }

    void markLost (const std::vector<std::uint8_t>& bytes)
    {
        const std::lock_guard<std::mutex> guard (lock);
        lost.insert (packetOf (bytes));
    }

    void forward (std::vector<std::uint8_t> bytes)
    {
        const auto now = Steady::now();
        const auto delay = std::chrono::duration<double, std::milli> (how.jitterMs * chance (random));
        lastDue = std::max (lastDue, now + std::chrono::duration_cast<Steady::duration> (delay));
        queue.push_back ({ lastDue, std::move (bytes) });
    }

    void fromSender (std::vector<std::uint8_t> bytes)
    {
        if (classifyDatagram (bytes.data(), bytes.size()) != DatagramKind::audio)
            return;

        const double roll = chance (random);

        if (roll < how.loss)
        {
            markLost (bytes);
            return;
        }

        if (roll < how.loss + how.reorders && overtaken.empty())
        {
            overtaken = std::move (bytes); // goes right after the next one, which makes it late
            markLost (overtaken);
            return;
        }

        if (roll < how.loss + how.reorders + how.duplicates)
        {
            forward (bytes);
            ++duplicates;
        }

        forward (std::move (bytes));

        if (! overtaken.empty())
        {
            forward (std::move (overtaken));
            overtaken.clear();
        }
    }

    void run()
    {
        std::vector<std::uint8_t> buffer (2048);
        UdpEndpoint from;

        while (! done)
        {
            front.waitForData (1);

            for (int n; (n = front.receive (buffer.data(), buffer.size(), from)) >= 0;)
            {
                receiver = from;
                back.send (sender, buffer.data(), (std::size_t) n);
            }

            for (int n; (n = back.receive (buffer.data(), buffer.size(), from)) >= 0;)
                fromSender (std::vector<std::uint8_t> (buffer.begin(), buffer.begin() + n));

            while (! queue.empty() && queue.front().due <= Steady::now())
            {
                if (receiver)
                    front.send (*receiver, queue.front().bytes.data(), queue.front().bytes.size());

                queue.pop_front();
            }
        }
    }

    UdpSocket front, back;
    const UdpEndpoint sender;
    std::optional<UdpEndpoint> receiver;
    const Impairments how;
    std::mt19937 random { 20240601 };
    std::uniform_real_distribution<double> chance { 0.0, 1.0 };
    std::deque<Held> queue;
    Steady::time_point lastDue = Steady::now();
    std::vector<std::uint8_t> overtaken;
    std::atomic<int> duplicates { 0 };

    std::mutex lock;
    std::set<std::int64_t> lost;

    std::atomic<bool> done { false };
    std::thread thread;
};
}

TEST (LossAndJitter, OnlyTheLostPacketsGoSilentAndThePlayingNeverRunsDry)
{
    test::IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    isolated.signIn();

    CountingProgram program;
    NetworkSender networkSender;
    ASSERT_TRUE (networkSender.bindToPort (0));
    networkSender.setSource (&program);
    networkSender.setSampleRate (sampleRate);
    networkSender.start();

    ImpairingRelay relay (networkSender.getBoundPort(), {});

    constexpr int block = 512;
    ReceiverProcessor receiver; // latency 250 ms
    receiver.setPlayConfigDetails (0, 2, sampleRate, block);
    receiver.prepareToPlay (sampleRate, block);
    receiver.connectTo ("127.0.0.1", relay.port(), "");

    // Six seconds of a host's audio thread.
    const int blocks = (int) (6.0 * sampleRate / block);
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto started = Steady::now();

    for (int b = 0; b < blocks; ++b)
    {
        std::this_thread::sleep_until (started + std::chrono::duration_cast<Steady::duration> (
                                                     std::chrono::duration<double> ((b + 1) * block / sampleRate)));
        receiver.processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }

    const auto counters = receiver.getEngine().getRing().snapshot().counters;
    receiver.disconnect();
    networkSender.stop();
    const auto lost = relay.unplayable();

    // From the first frame that plays on, every frame is the next one, or silence in a lost packet.
    std::size_t first = 0;

    while (first < left.size() && left[first] == 0.0f)
        ++first;

    ASSERT_LT (first, left.size() / 2) << "nothing played";
    const auto start = (std::int64_t) left[first];
    std::set<std::int64_t> silent;

    for (std::size_t i = first; i < left.size(); ++i)
    {
        const auto expected = start + (std::int64_t) (i - first);

        if (left[i] == (float) expected)
            continue;

        ASSERT_EQ (left[i], 0.0f) << "frame " << expected << " is out of place";
        const auto packet = (expected - 1) / packetFrames;
        ASSERT_EQ (lost.count (packet), 1u) << "a gap where no packet was lost, at frame " << expected;
        silent.insert (packet);
    }

    EXPECT_EQ (counters.underrunFrames, 0u) << "the ring never ran dry";
    EXPECT_EQ (counters.skippedFrames, 0u);
    EXPECT_GE (silent.size(), 5u) << "the relay lost packets while the receiver played";
    EXPECT_GE (relay.duplicated(), 5);
}
