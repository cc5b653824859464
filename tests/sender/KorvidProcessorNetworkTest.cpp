// The processor with its network part running: the port it binds, the program it streams to a
// subscriber on loopback and the talkback it mixes into its output.

#include "sender/engine/KorvidProcessor.h"

#include "shared/SharedSettings.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using korvid::ControlDatagram;
using korvid::DatagramKind;
using korvid::KorvidProcessor;
using korvid::StreamPacketHeader;
using korvid::test::Datagram;
using korvid::test::LoopbackPeer;
using korvid::test::ScopedEnvironmentVariable;

namespace
{
/** A port that was free a moment ago. */
int freePort()
{
    // Binding to port 0 lets the system pick an unused port. Nothing reserves it after the return,
    // so another process could still take it before the caller binds.
    korvid::UdpSocket probe;
    probe.bind (0);
    return probe.getBoundPort();
}

// Builds one talkback datagram: the header, then the samples as raw floats. The count in the
// header is cast to 16 bits, so it would wrap above 65535 samples.
Datagram talk (const std::vector<float>& samples)
{
    Datagram d (StreamPacketHeader::size + samples.size() * sizeof (float));
    StreamPacketHeader::talk (48000, 0, (std::uint16_t) samples.size()).write (d.data());
    std::memcpy (d.data() + StreamPacketHeader::size, samples.data(), samples.size() * sizeof (float));
    return d;
}

struct KorvidProcessorNetworkTest : ::testing::Test
{
    korvid::test::IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    ScopedEnvironmentVariable network { "KORVID_NO_NETWORK", nullptr };
    ScopedEnvironmentVariable tone { "KORVID_TONE", nullptr };

    // Writes the token through a second settings object, so the processor has to notice a change
    // it did not make itself. A failed ASSERT here returns from this helper only; the calling test
    // carries on.
    static void signIn (KorvidProcessor& p)
    {
        juce::ApplicationProperties other;
        korvid::openSharedSettings (other);
        ASSERT_TRUE (korvid::writeAccountToken (*other.getUserSettings(), "tok_1"));
        ASSERT_TRUE (p.isSignedIn());
    }

    static void process (KorvidProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    /** Subscribes peer and processes silent blocks until the thread has taken the subscription. */
    static void subscribe (KorvidProcessor& p, LoopbackPeer& peer)
    {
        juce::AudioBuffer<float> block (p.getTotalNumInputChannels(), 512);

        for (int attempt = 0; attempt < 1000; ++attempt)
        {
            // The request is repeated on each attempt because one datagram may arrive too late for
            // the block that follows it. With a wait of 5 ms per attempt, the loop gives up after
            // roughly five seconds.
            peer.send (p.getNetworkSender().getBoundPort(), ControlDatagram::subscribe());
            block.clear();
            process (p, block);

            if (peer.receiveKind (DatagramKind::audio, 5))
            {
                // Throws away the rest of the silent packets, so that the caller's next read
                // starts with audio from its own blocks.
                peer.drain();
                return;
            }
        }

        FAIL() << "the sender never served the subscriber";
    }

    /** Processes silent blocks until talkback shows in the output; the first such block. */
    static juce::AudioBuffer<float> firstBlockWithTalkback (KorvidProcessor& p, int channels)
    {
        juce::AudioBuffer<float> block (channels, 480);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (std::chrono::steady_clock::now() < until)
        {
            block.clear();
            process (p, block);

            if (block.getMagnitude (0, 0, 480) > 0.0f)
                return block;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        // On a timeout the buffer has no channels and no samples, which is what callers check to
        // tell that no talkback came.
        return {};
    }
};
}

TEST_F (KorvidProcessorNetworkTest, BindsTheGivenPortAndStreamsTheInputToASubscriber)
{
    const int port = freePort();
    ScopedEnvironmentVariable given ("KORVID_PORT", juce::String (port).toRawUTF8());
    KorvidProcessor p;
    signIn (p);
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getNetworkSender().getBoundPort(), port);

    LoopbackPeer listener;
    subscribe (p, listener);

    // Frame n of the input carries the value n: what arrives must be consecutive runs of it.
    juce::AudioBuffer<float> block (2, 512);
    const int blocks = 40;
    std::vector<Datagram> audio;

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            block.setSample (0, i, (float) (b * 512 + i));
            block.setSample (1, i, -(float) (b * 512 + i));
        }

        process (p, block);

        // A block of 512 frames leaves as four packets of 128 frames. Reading them after each
        // block keeps the sender and the listener in step, and 40 blocks must give 160 packets.
        for (int k = 0; k < 4; ++k)
            if (auto d = listener.receiveKind (DatagramKind::audio, 1000))
                audio.push_back (std::move (*d));
    }

    ASSERT_EQ (audio.size(), (std::size_t) (blocks * 4));

    for (std::size_t k = 0; k < audio.size(); ++k)
    {
        // One packet holds 128 stereo frames, left and right interleaved: 256 floats or 1024
        // bytes.
        std::vector<float> samples (256);
        std::memcpy (samples.data(), audio[k].data() + StreamPacketHeader::size, 1024);

        for (int f = 0; f < 128; ++f)
        {
            // Packet 5, frame 3 must carry 5 * 128 + 3 = 643, which was written in block 1 at
            // index 131. The highest value is 20479, and a float holds whole numbers of that size
            // exactly, so comparing with == is sound.
            ASSERT_EQ (samples[(std::size_t) (2 * f)], (float) (k * 128 + (std::size_t) f)) << "packet " << k;
            ASSERT_EQ (samples[(std::size_t) (2 * f + 1)], -(float) (k * 128 + (std::size_t) f));
        }
    }
}

TEST_F (KorvidProcessorNetworkTest, SignedOutItStreamsNothingNotEvenTheFirstBlock)
{
    KorvidProcessor p;
    p.prepareToPlay (48000.0, 512);
    LoopbackPeer listener;
    juce::AudioBuffer<float> block (2, 512);

    for (int b = 0; b < 50; ++b)
    {
        listener.send (p.getNetworkSender().getBoundPort(), ControlDatagram::subscribe());
        block.clear();
        // One non-zero sample in every block, the first included, so that there is real input that
        // could leak out before the sign-in.
        block.setSample (0, 0, 1.0f);
        process (p, block);
        EXPECT_FALSE (listener.receiveKind (DatagramKind::audio, 2).has_value()) << "block " << b;
    }

    signIn (p);
    // The same processor and listener now get audio, which shows that the missing sign-in held the
    // stream back and not a subscription that failed.
    subscribe (p, listener); // and once signed in, it streams
}

TEST_F (KorvidProcessorNetworkTest, FallsBackToAnyPortAndBindsOnlyOnce)
{
    korvid::UdpSocket taken;
    ASSERT_TRUE (taken.bind (0));
    // The socket above keeps this port for the whole test, so the processor's attempt to bind it
    // has to fail.
    ScopedEnvironmentVariable given ("KORVID_PORT", juce::String (taken.getBoundPort()).toRawUTF8());

    KorvidProcessor p;
    p.prepareToPlay (48000.0, 512);
    const int bound = p.getNetworkSender().getBoundPort();
    EXPECT_GT (bound, 0);
    EXPECT_NE (bound, taken.getBoundPort());

    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (p.getNetworkSender().getBoundPort(), bound) << "later prepares do not bind again";
}

TEST_F (KorvidProcessorNetworkTest, NoNetworkBindsNothing)
{
    ScopedEnvironmentVariable off ("KORVID_NO_NETWORK", "");
    KorvidProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getNetworkSender().getBoundPort(), 0);
    EXPECT_FALSE (p.getNetworkSender().isThreadRunning());
}

TEST_F (KorvidProcessorNetworkTest, TalkbackFromASubscriberIsAddedToTheOutputUnscaled)
{
    for (const int channels : { 2, 1 })
    {
        KorvidProcessor p;
        signIn (p);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The bus layout has to be set before prepareToPlay, so that the processor is prepared for
        // the channel count under test.
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.setRateAndBufferSizeDetails (48000.0, 480);
        p.prepareToPlay (48000.0, 480);

        LoopbackPeer listener, stranger;
        subscribe (p, listener);

        const std::vector<float> speech (2400, 0.25f);
        // The stranger has not subscribed and sends first. If its packet were mixed in as well,
        // the total would be 7200 samples, or 15 blocks, instead of the 10 expected below.
        stranger.send (p.getNetworkSender().getBoundPort(), talk (speech));
        listener.send (p.getNetworkSender().getBoundPort(), talk (speech));
        listener.send (p.getNetworkSender().getBoundPort(), talk (speech));

        const auto block = firstBlockWithTalkback (p, channels);
        ASSERT_EQ (block.getNumChannels(), channels) << "no talkback arrived";

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 480; ++i)
                ASSERT_EQ (block.getSample (c, i), 0.25f) << "silence ducked, plus the talkback as it came";

        // Only the subscriber's talkback plays: 100 ms of it, then silence.
        int talkBlocks = 1;
        juce::AudioBuffer<float> next (channels, 480);

        for (int b = 0; b < 30; ++b)
        {
            next.clear();
            process (p, next);
            talkBlocks += next.getMagnitude (0, 480) > 0.0f ? 1 : 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (1)); // the second packet's way in
        }

        EXPECT_EQ (talkBlocks, 10) << channels << " channels";
    }
}

TEST_F (KorvidProcessorNetworkTest, ProcessBlockNeverAllocatesWhileStreamingAndTalkingBack)
{
    KorvidProcessor p;
    signIn (p);
    p.prepareToPlay (48000.0, 512);
    LoopbackPeer listener;
    subscribe (p, listener);
    listener.send (p.getNetworkSender().getBoundPort(), talk (std::vector<float> (4096, 0.1f)));
    ASSERT_GT (firstBlockWithTalkback (p, 2).getNumSamples(), 0);

    // Covers blocks far below and far above the 512 frames prepared for. The blocks up to 512 ask
    // for 1074 samples of talkback, and the block of 4096 then asks for more than can be left of
    // the 4096 sent, so running dry is covered too.
    for (const int frames : { 1, 17, 64, 480, 512, 4096, 20000 })
    {
        juce::AudioBuffer<float> block (2, frames);
        block.clear();
        juce::MidiBuffer midi;
        // Declared after the two buffers, so that their own allocations are not counted and only
        // processBlock is measured.
        korvid::test::AllocationCounter allocations;
        p.processBlock (block, midi);
        EXPECT_EQ (allocations.count(), 0u) << frames << " frames";
    }
}
