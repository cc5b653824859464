// The receiver's processor as a host drives it. The test plays the packet thread: the engine is
// connected to a sender on loopback that never sends, and the test hands it packets itself.

#include "receiver/ReceiverProcessor.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestPackets.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using korvid::ReceiverProcessor;
using korvid::test::audioPacket;
using korvid::test::talkPacket;

namespace
{
// Frames are stereo, so a full packet carries 256 floats.
constexpr int packetFrames = 128;

// Members are built in the order declared and destroyed in reverse. The isolated settings
// therefore stand before JUCE starts and before a test creates its processor, and each processor,
// being local to its test, is gone before the loopback sender closes.
struct ReceiverProcessorTest : ::testing::Test
{
    korvid::test::IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    korvid::test::LoopbackPeer sender;

    // The layout has no inputs and is set before prepareToPlay, so that the processor is prepared
    // with the channel count the test will play.
    static void prepare (ReceiverProcessor& p, double rate, int block, int channels = 2)
    {
        p.setPlayConfigDetails (0, channels, rate, block);
        p.prepareToPlay (rate, block);
    }

    // Sets the latency through the parameter, as a host would. Hosts speak in values from 0 to 1,
    // so the milliseconds are converted first: 64 ms becomes 0 and 1000 ms becomes 1.
    static void setLatency (ReceiverProcessor& p, float ms)
    {
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters().getFirst()))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (ms));
    }

    // The empty code makes this a direct connection to the loopback sender.
    void connect (ReceiverProcessor& p) { p.connectTo ("127.0.0.1", sender.port(), ""); }

    /** Noise in stereo frames, interleaved, the same for the same seed. */
    static std::vector<float> noise (int frames, int seed)
    {
        // The fixed seed lets a test compare the output sample for sample with its input, or with
        // a second conversion of it. Scaling and shifting bring the values into -0.8 to 0.8, below
        // full scale.
        juce::Random random (seed);
        std::vector<float> v ((std::size_t) frames * 2);

        for (auto& s : v)
            s = random.nextFloat() * 1.6f - 0.8f;

        return v;
    }

    /** Hands interleaved frames to the engine as 128-frame packets from sequence first on. */
    static std::uint32_t feed (ReceiverProcessor& p, const std::vector<float>& frames, std::uint32_t rate,
                               std::uint32_t first = 0)
    {
        // The number returned is the one after the last packet, so that a second call can continue
        // the sequence without a gap: 8192 frames from 0 on make 64 packets and return 64.
        auto sequence = first;

        for (std::size_t start = 0; start < frames.size(); start += 2 * packetFrames, ++sequence)
        {
            // The last packet may be shorter: 11623 frames make 90 full packets and one of 103
            // frames.
            const auto end = std::min (frames.size(), start + 2 * packetFrames);
            const auto packet = audioPacket (std::vector<float> (frames.begin() + (long) start, frames.begin() + (long) end),
                                             rate, sequence);
            p.getEngine().handlePacket (packet.data(), packet.size());
        }

        return sequence;
    }

    /** blocks blocks of block frames; channel c of the output, one after the other. */
    static std::vector<std::vector<float>> play (ReceiverProcessor& p, int blocks, int block, int channels = 2)
    {
        std::vector<std::vector<float>> out ((std::size_t) channels);
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            // Cleared each time, so that samples left over from the previous block can't pass for
            // new output.
            buffer.clear();
            p.processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                out[(std::size_t) c].insert (out[(std::size_t) c].end(), buffer.getReadPointer (c),
                                             buffer.getReadPointer (c) + block);
        }

        return out;
    }

    // Takes every second sample, starting at the channel's own. There is no bounds check: the
    // interleaved data must hold at least the frames asked for.
    static std::vector<float> channelOf (const std::vector<float>& interleaved, int channel, std::size_t frames)
    {
        std::vector<float> v (frames);

        for (std::size_t i = 0; i < frames; ++i)
            v[i] = interleaved[2 * i + (std::size_t) channel];

        return v;
    }

    /** What a fresh converter makes of interleaved frames in one go, channel by channel. */
    static std::vector<std::vector<float>> converted (const std::vector<float>& frames, double from, double to,
                                                      std::size_t outputs)
    {
        // This is the reference for the converting cases. The processor works in blocks while this
        // converter makes all outputs in one pull, so equal results also show that cutting the
        // work into blocks changes no sample.
        korvid::SincRateConverter converter;
        converter.prepare ((int) outputs, (int) frames.size() / 2);
        converter.setRates (from, to);
        std::vector<std::vector<float>> out (2, std::vector<float> (outputs));
        // Only the input needed for these outputs is pushed, and never more than the frames given,
        // which keeps the read inside the vector.
        converter.push (frames.data(), juce::jmin ((int) frames.size() / 2, converter.inputNeeded ((int) outputs)));
        converter.pull (out[0].data(), out[1].data(), (int) outputs);
        return out;
    }
};
}

TEST_F (ReceiverProcessorTest, FrameOfThePlugIn)
{
    ReceiverProcessor p;
    EXPECT_EQ (p.getName(), "orvo Receiver");
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getProgramName (0), "default");
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    // The ID is what a host's automation refers to, separately from the shown name, so changing
    // "buffer" would detach existing automation even though the user sees "Latency".
    const auto* latency = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters().getFirst());
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->getParameterID(), "buffer");
    EXPECT_EQ (latency->getName (32), "Latency");
    EXPECT_EQ (latency->getVersionHint(), 1);
    EXPECT_EQ (latency->range.start, 64.0f);
    EXPECT_EQ (latency->range.end, 1000.0f);
    EXPECT_EQ (latency->range.interval, 1.0f);
    // A skew of 1 keeps the range linear: the middle of a host's slider is 532 ms.
    EXPECT_EQ (latency->range.skew, 1.0f);
    EXPECT_EQ (latency->get(), 250.0f);

    // An output of one or two channels is accepted, with no input bus in the layout; the six
    // channels below are refused.
    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout)) << set.getDescription();
    }

    juce::AudioProcessor::BusesLayout surround;
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    EXPECT_FALSE (p.checkBusesLayoutSupported (surround));
}

TEST_F (ReceiverProcessorTest, PlaysTheRingCopiedAtEqualRatesAndConvertedOtherwise)
{
    // Connecting does nothing while signed out, so the tests that need a stream sign in first.
    isolated.signIn();

    // The copies flag says which result is expected: the input itself, bit for bit, or the output
    // of a converter.
    struct Case
    {
        std::uint32_t streamRate;
        double hostRate;
        int block, channels;
        bool copies;
    };

    // The rows cover both sides of the choice between copying and converting, rates going up and
    // down, and block sizes from 17 to 4096. The row at 48000.4 Hz must copy: converting over so
    // small a difference would change every sample.
    const Case cases[] = {
        { 48000, 48000.0, 512, 2, true },
        { 48000, 48000.4, 512, 2, true },  // under half a hertz apart
        { 48000, 0.0, 512, 2, true },      // a host with no rate
        { 44100, 44100.0, 17, 1, true },   // a mono bus plays the left channel
        { 44100, 48000.0, 512, 2, false },
        { 48000, 44100.0, 480, 1, false },
        { 96000, 48000.0, 64, 2, false },
        { 384000, 8000.0, 4096, 2, false }, // a ratio of 48: converted in parts
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.streamRate) + " Hz into " + juce::String (c.hostRate) + " Hz, blocks of "
                      + juce::String (c.block) + ", " + juce::String (c.channels) + " channels");
        ReceiverProcessor p;
        prepare (p, c.hostRate, c.block, c.channels);
        setLatency (p, 64.0f);
        connect (p);

        // Input frames per output sample: 0.91875 for 44100 into 48000, 48 for 384000 into 8000.
        const double ratio = c.copies ? 1.0 : c.streamRate / c.hostRate;
        // About 8192 samples whatever the block size: 16 blocks of 512, or 481 blocks of 17, which
        // make 8177.
        const int blocks = juce::jmax (2, 8192 / c.block);
        const auto outputs = (std::size_t) (blocks * c.block);
        // The extra 4096 frames cover what the filter reads ahead of the last output, so the
        // stream doesn't run dry before the comparison ends.
        const auto inputFrames = (int) std::ceil ((double) outputs * ratio) + 4096;
        const auto input = noise (inputFrames, 3);
        feed (p, input, c.streamRate); // more than the target of 64 ms: playing starts at once

        const auto out = play (p, blocks, c.block, c.channels);
        const auto conversion = c.copies ? std::vector<std::vector<float>> {}
                                         : converted (input, c.streamRate, c.hostRate, outputs);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            // With one output channel only channel 0 is compared, which is the left one of the
            // stereo input.
            const auto source = channelOf (input, ch, (std::size_t) inputFrames);
            const auto expected = c.copies ? std::vector<float> (source.begin(), source.begin() + (long) outputs)
                                           : conversion[(std::size_t) ch];
            // The comparison is exact, with no tolerance: a gain, a fade-in or an offset of one
            // frame would fail it.
            EXPECT_EQ (out[(std::size_t) ch], expected) << "channel " << ch;
        }
    }
}

TEST_F (ReceiverProcessorTest, ConvertingTakesWhatTheOutputSpansAndTheFiltersReach)
{
    // 44.1k into 48k at 512: about 470 frames a block, and the filter's reach ahead once.
    isolated.signIn();
    ReceiverProcessor p;
    prepare (p, 48000.0, 512);
    setLatency (p, 64.0f);
    connect (p);
    feed (p, noise (8192, 1), 44100);

    const double ratio = 44100.0 / 48000.0;
    // latencySamples counts at the output rate; multiplying by the ratio turns it into input
    // frames, the unit in which the ring's fill is counted.
    const double reach = korvid::SincRateConverter::latencySamples (44100.0, 48000.0) * ratio;
    auto& ring = p.getEngine().getRing();
    // Read before the first block, so that each round below compares the total taken so far and
    // small errors can't add up unseen.
    const int before = ring.snapshot().fill;

    for (int blocks = 1; blocks <= 6; ++blocks)
    {
        play (p, 1, 512);
        // The reach is added once and not per block: six blocks take 6 * 470.4 = 2822.4 frames
        // plus the reach. The tolerance of one is there because the ring gives whole frames while
        // the span is fractional.
        EXPECT_NEAR (before - ring.snapshot().fill, blocks * 512 * ratio + reach, 1.0) << blocks << " blocks";
    }

    // The same reach as time: input frames divided by the input rate, in milliseconds.
    EXPECT_NEAR (p.getConversionDelayMs(), 1000.0 * reach / 44100.0, 1.0e-9);
}

TEST_F (ReceiverProcessorTest, ANewStreamStartsTheConversionAfresh)
{
    isolated.signIn();
    ReceiverProcessor p;
    prepare (p, 48000.0, 512);
    setLatency (p, 64.0f);
    connect (p);

    // The sequence is kept so that the second stream follows without a gap, and the change of rate
    // is the only thing that marks it as new.
    const auto sequence = feed (p, noise (8192, 1), 44100);
    // Six blocks use less than half of the 8192 frames, so old audio is still waiting when the
    // rate changes and has to be thrown away.
    play (p, 6, 512);

    // The sender changes its rate, from below the host's to above it: the first block after it
    // plays the new stream from its start, as a fresh converter makes of it, with nothing of the
    // old one and no burst.
    const auto second = noise (8192, 2);
    feed (p, second, 96000, sequence);
    // Four blocks make the 2048 outputs of the reference. At a ratio of 2 they span 4096 of the
    // 8192 new frames.
    const auto out = play (p, 4, 512, 2);
    EXPECT_EQ (out, converted (second, 96000.0, 48000.0, 2048));

    for (const auto& channel : out)
        for (const float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}

TEST_F (ReceiverProcessorTest, TheLatencySetsTheRingsTarget)
{
    isolated.signIn();

    struct Case
    {
        float latencyMs;
        std::uint32_t streamRate;
        int target;
    };

    // The target is the latency times the stream's rate, not the host's: 250 ms at 44100 Hz is
    // 11025 frames, though the host runs at 48000. The row of 1000 ms at 384000 Hz is the largest
    // target here.
    const Case cases[] = {
        { 64.0f, 48000, 3072 },
        { 250.0f, 48000, 12000 },
        { 250.0f, 44100, 11025 },
        { 1000.0f, 384000, 384000 },
        { 64.0f, 8000, 512 },
    };

    // One processor serves all rows, so each change of latency or rate has to take effect on a
    // running connection.
    ReceiverProcessor p;
    prepare (p, 48000.0, 256);
    connect (p);

    for (const auto& c : cases)
    {
        setLatency (p, c.latencyMs);
        // A single packet is enough to bring the new rate, and one block is played before the
        // target is read.
        feed (p, noise (128, 1), c.streamRate);
        play (p, 1, 256);
        EXPECT_EQ (p.getEngine().getRing().getTarget(), c.target) << c.latencyMs << " ms at " << c.streamRate;
    }
}

TEST_F (ReceiverProcessorTest, TalkbackIsMixedAtTheHostsRateWhileConnected)
{
    isolated.signIn();
    ReceiverProcessor p;
    prepare (p, 44100.0, 441);
    connect (p);

    // 120 ms of 48 kHz talkback and no program: the host hears 120 ms of it in both channels.
    for (int i = 0; i < 3; ++i)
    {
        // Three packets of 1920 samples are 5760 at 48000 Hz, which is 120 ms.
        const auto talk = talkPacket (std::vector<float> (1920, 0.25f), 48000);
        p.getEngine().handlePacket (talk.data(), talk.size());
    }

    // Twenty blocks of 441 are 200 ms, longer than the talkback, so all of it has come out by the
    // end.
    const auto out = play (p, 20, 441);
    EXPECT_EQ (out[0], out[1]);

    // With no program playing, every sample that isn't zero must come from the talkback, so
    // counting them measures its length.
    int heard = 0;

    for (const float v : out[0])
        if (v != 0.0f)
            ++heard;

    // 120 ms at 44100 Hz is 5292 samples. Unconverted, the 5760 samples would be far outside the
    // tolerance, which only allows for the edges.
    EXPECT_NEAR (heard, 5292, 3);

    p.disconnect();
    // This packet reaches the engine after the disconnect, so the silence below can't be explained
    // by a lack of talkback.
    const auto talk = talkPacket (std::vector<float> (4096, 0.25f), 48000);
    p.getEngine().handlePacket (talk.data(), talk.size());
    const auto after = play (p, 20, 441);
    EXPECT_EQ (after[0], std::vector<float> (20 * 441, 0.0f)) << "no talkback once disconnected";
}

TEST_F (ReceiverProcessorTest, ABlockBeforePrepareIsSilentAndTakesNothingFromTheStream)
{
    // The VST3 wrapper passes on a block from a host that never activated the plug-in.
    isolated.signIn();
    ReceiverProcessor p;
    setLatency (p, 64.0f);
    connect (p);
    const auto input = noise (8192, 5);
    // The packets arrive before prepareToPlay, and more than the 3072 frames that 64 ms need, so
    // the early blocks are silent for want of preparation and not of audio.
    feed (p, input, 48000);

    // Three blocks of 700 give the 2100 zeros expected below. Had they taken frames from the ring,
    // the first prepared block would not start at frame 0.
    const auto early = play (p, 3, 700);

    for (const auto& channel : early)
        EXPECT_EQ (channel, std::vector<float> (2100, 0.0f));

    prepare (p, 48000.0, 512);
    const auto out = play (p, 8, 512);
    p.releaseResources();
    const auto after = play (p, 2, 512); // released, it plays on: the host decides when blocks come

    for (int ch = 0; ch < 2; ++ch)
    {
        // 5120 is the 4096 frames played before the release plus two blocks of 512 after it; the
        // second part must continue exactly where the first stopped.
        const auto source = channelOf (input, ch, 5120);
        EXPECT_EQ (out[(std::size_t) ch], std::vector<float> (source.begin(), source.begin() + 4096)) << "from the start";
        EXPECT_EQ (after[(std::size_t) ch], std::vector<float> (source.begin() + 4096, source.end()));
    }
}

TEST_F (ReceiverProcessorTest, NothingAllocatedOnTheAudioThreadAfterPrepare)
{
    isolated.signIn();

    struct Case
    {
        std::uint32_t streamRate;
        double hostRate;
        int channels;
    };

    for (const auto& c : { Case { 48000, 48000.0, 2 }, Case { 44100, 48000.0, 2 }, Case { 48000, 44100.0, 1 } })
    {
        ReceiverProcessor p;
        prepare (p, c.hostRate, 512, c.channels);
        setLatency (p, 64.0f);

        // The buffers are made before the counter exists, because creating them allocates and
        // would be counted against processBlock.
        juce::AudioBuffer<float> idle (c.channels, 512);
        juce::MidiBuffer midi;
        {
            // This covers the path without a connection, which must not put off any setup until
            // the first block.
            korvid::test::AllocationCounter allocations;
            p.processBlock (idle, midi);
            EXPECT_EQ (allocations.count(), 0u) << "not connected";
        }

        connect (p);
        feed (p, noise (16384, 1), c.streamRate);

        // Talkback is queued on top of the program, so the blocks below measure both being mixed,
        // not the program alone.
        for (int i = 0; i < 4; ++i)
        {
            const auto talk = talkPacket (std::vector<float> (4096, 0.1f), 48000);
            p.getEngine().handlePacket (talk.data(), talk.size());
        }

        // Blocks as announced, shorter, and longer than the host said they would be.
        for (const int frames : { 512, 100, 512, 2048, 1, 512 })
        {
            juce::AudioBuffer<float> block (c.channels, frames);
            korvid::test::AllocationCounter allocations;
            p.processBlock (block, midi);
            EXPECT_EQ (allocations.count(), 0u) << frames << " frames, " << c.streamRate << " into " << c.hostRate;
        }
    }
}

TEST_F (ReceiverProcessorTest, StateRestoresWhatItHoldsAndIgnoresWhatItLacks)
{
    isolated.signIn();
    ReceiverProcessor saved;
    setLatency (saved, 500.0f);
    saved.connectTo ("127.0.0.1", sender.port(), "hlvry-abcdefgh");
    EXPECT_EQ (saved.getConnectionText(), "hlvry-abcdefgh@127.0.0.1:" + juce::String (sender.port()));
    EXPECT_EQ (saved.getLastCode(), "hlvry-abcdefgh");
    // Disconnecting clears the code in use but not the connection text, so the state saved below
    // still holds where to connect.
    saved.disconnect();
    EXPECT_EQ (saved.getLastCode(), "");

    juce::MemoryBlock v2;
    saved.getStateInformation (v2);

    // Writes a state by hand, so that versions and values the processor itself wouldn't save can
    // be tried. An absent latency or a null text leaves that field out.
    auto blob = [] (int version, std::optional<float> latency, const char* text) {
        juce::MemoryOutputStream out;
        out.writeInt (version);

        if (latency)
            out.writeFloat (*latency);

        if (text != nullptr)
            out.writeString (text);

        return out.getMemoryBlock();
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Three bytes less removes the closing zero byte and the last two characters. A shortened
    // address must not be taken for a real one.
    const auto cut = juce::MemoryBlock (v2.getData(), v2.getSize() - 3); // the string without its end

    // For the connection, null stands for the text of the saved processor and "before" for the
    // text that was there already; anything else is the expected text itself.
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        float latency;
        const char* connection;
    };

    // Fields are restored one by one as far as they can be read: with the text cut, the latency of
    // 500 still counts. Not a number leaves the default of 250, while 5000 is limited to 1000. An
    // empty text is a value and replaces the old one; a missing text doesn't. The version takes
    // four bytes and the latency four more, so 6 bytes end inside the latency and 2 inside the
    // version.
    const Case cases[] = {
        { "version 2", v2, 500.0f, nullptr },
        { "version 1: the latency only", blob (1, 100.0f, "ignored"), 100.0f, "before" },
        { "version 0: nothing", blob (0, 100.0f, "ignored"), 250.0f, "before" },
        { "a latency that is not a number", blob (2, nan, "x@1.2.3.4:5"), 250.0f, "x@1.2.3.4:5" },
        { "a latency beyond the range", blob (2, 5000.0f, ""), 1000.0f, "" },
        { "cut inside the latency", juce::MemoryBlock (v2.getData(), 6), 250.0f, "before" },
        { "cut inside the text", cut, 500.0f, "before" },
        { "two bytes", juce::MemoryBlock (v2.getData(), 2), 250.0f, "before" },
    };

    for (const auto& c : cases)
    {
        ReceiverProcessor p;
        p.connectTo ("127.0.0.1", 1, ""); // what was there before
        p.disconnect();
        const auto expectedText = c.connection == nullptr ? saved.getConnectionText()
                                  : juce::String (c.connection) == "before" ? juce::String ("127.0.0.1:1")
                                                                              : juce::String (c.connection);

        p.setStateInformation (c.state.getData(), (int) c.state.getSize());
        EXPECT_EQ (p.getLatencyMs(), c.latency) << c.name;
        EXPECT_EQ (p.getConnectionText(), expectedText) << c.name;
        EXPECT_FALSE (p.getEngine().isThreadRunning()) << c.name << ": restoring does not connect";
    }

    // This pins the saved bytes and their order. Sessions saved by hosts hold this layout, so a
    // change to it needs a new version number and a reader for the old one.
    juce::MemoryOutputStream expected;
    expected.writeInt (2);
    expected.writeFloat (500.0f);
    expected.writeString (saved.getConnectionText());
    EXPECT_EQ (v2, expected.getMemoryBlock()) << "version, latency, text and its zero byte";
}

TEST_F (ReceiverProcessorTest, SignedOutItConnectsNowhere)
{
    ReceiverProcessor p;
    EXPECT_FALSE (p.isSignedIn());
    p.connectTo ("127.0.0.1", sender.port(), "");
    EXPECT_FALSE (p.getEngine().isThreadRunning());
    // The refused attempt leaves no text either, so it can't end up in a saved state.
    EXPECT_EQ (p.getConnectionText(), "");
    // Gives a stray packet 200 ms to arrive, since the engine's thread not running doesn't alone
    // show that nothing was sent.
    EXPECT_FALSE (sender.receive (200).has_value());

    // The same processor must notice the sign-in, so the answer can't be one remembered from its
    // construction.
    isolated.signIn(); // elsewhere, by another program
    EXPECT_TRUE (p.isSignedIn());
    p.connectTo ("127.0.0.1", sender.port(), "");
    EXPECT_TRUE (p.getEngine().isThreadRunning());
    EXPECT_TRUE (sender.receiveKind (korvid::DatagramKind::subscribe).has_value());
}

TEST_F (ReceiverProcessorTest, ASenderFromTheListIsReachedByItsAddressAndNamedByItsStudio)
{
    // The entry points at the loopback peer, so the test can see what is really sent to it.
    const korvid::ServiceEntry entry { "mix room", "127.0.0.1", sender.port() };
    ReceiverProcessor p;
    p.connectToService (entry);
    EXPECT_FALSE (p.getEngine().isThreadRunning()) << "signed out";
    EXPECT_FALSE (sender.receive (200).has_value());

    isolated.signIn();
    // A code is in use beforehand so that the checks below can tell the two apart: choosing a
    // sender from the list must drop the last code but leave the connection text alone.
    p.connectTo ("127.0.0.1", 1, "hlvry-abcdefgh"); // a pasted code before
    p.connectToService (entry);
    EXPECT_TRUE (p.getEngine().isThreadRunning());
    EXPECT_FALSE (p.getEngine().isRelayMode());
    EXPECT_EQ (p.getEngine().getLabel(), "mix room");
    EXPECT_EQ (p.getLastCode(), "");
    EXPECT_EQ (p.getConnectionText(), "hlvry-abcdefgh@127.0.0.1:1") << "what the state keeps is the last pasted one";
    EXPECT_TRUE (sender.receiveKind (korvid::DatagramKind::subscribe).has_value()) << "SUBS, not JOIN: no code";
}

TEST_F (ReceiverProcessorTest, TheLevelHistoryHoldsAPeakPerQuarterSecond)
{
    isolated.signIn();
    ReceiverProcessor p;
    prepare (p, 48000.0, 480);
    setLatency (p, 64.0f);

    // 50 blocks of 480 are 24000 frames, two quarters of 12000. The history moves on with the
    // host's blocks, connected or not.
    play (p, 50, 480); // 0.5 s, not connected: two silent points
    // Filled with -1, which no peak can be, so that an entry left unwritten isn't mistaken for
    // silence.
    std::vector<float> points (128, -1.0f);
    ASSERT_EQ (p.readLevelHistory (points.data(), 128), 2);
    EXPECT_EQ (points[0], 0.0f);
    EXPECT_EQ (points[1], 0.0f);

    connect (p);
    std::vector<float> loud (2 * 24000);

    for (std::size_t i = 0; i < loud.size(); i += 2)
    {
        loud[i] = 0.25f;
        // The one louder sample is at frame 5000, inside the first quarter. It is negative and in
        // the right channel only, so 0.75 comes out only if signs are dropped and both channels
        // are looked at.
        loud[i + 1] = i == 2 * 5000 ? -0.75f : 0.5f;
    }

    // Half a second is more than the 64 ms target, so playing starts with the first block and the
    // quarters line up with the input.
    feed (p, loud, 48000);
    play (p, 50, 480);
    // Points come oldest first: the two silent ones stay in front and the new ones follow at 2 and
    // 3.
    ASSERT_EQ (p.readLevelHistory (points.data(), 128), 4);
    EXPECT_EQ (points[2], 0.75f) << "the peak of both channels";
    EXPECT_EQ (points[3], 0.5f);
    // When there is room for fewer points than are held, the older ones are left out.
    ASSERT_EQ (p.readLevelHistory (points.data(), 1), 1);
    EXPECT_EQ (points[0], 0.5f) << "the newest";

    p.restartLevelHistory();
    // One block has 480 of the 12000 frames that make a point, so after the restart the history is
    // still empty.
    play (p, 1, 480);
    EXPECT_EQ (p.readLevelHistory (points.data(), 128), 0);
}
