/*
 * Puts a whole KorvidProcessor through what a host does and checks both ways out: the audio block,
 * which must leave bit for bit as it came, and the stream FIFO, which gets an interleaved stereo
 * copy. Tests prepare the processor, push ramps or sines through processBlock, then read the FIFO
 * or the reference engine directly. Periodic work is driven by calling tick by hand. Sign-in and
 * saved settings are checked through a second settings object, which stands for another program.
 */
#include "sender/engine/KorvidProcessor.h"

#include "shared/SharedSettings.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

using korvid::KorvidProcessor;
using Set = juce::AudioChannelSet;

namespace
{
// Members are torn down in reverse order after the test body's own processor is gone, so a
// processor lives wholly within these conditions.
struct KorvidProcessorTest : ::testing::Test
{
    korvid::test::IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    // These read the program FIFO themselves, so no sender thread may drain it.
    korvid::test::ScopedEnvironmentVariable noNetwork { "KORVID_NO_NETWORK", "1" };

    // The ASSERT leaves only this helper: after a failed write the calling test is marked failed
    // but carries on.
    static void signInElsewhere (const juce::String& token)
    {
        juce::ApplicationProperties other;
        korvid::openSharedSettings (other);
        ASSERT_TRUE (korvid::writeAccountToken (*other.getUserSettings(), token));
    }

    // Sample i of channel c is start + i + 0.5 * c: with start 1, frame 3 holds 4.0 on the left
    // and 4.5 on the right. The half step makes swapped channels show, and a float holds values of
    // this size exactly.
    static juce::AudioBuffer<float> ramp (int channels, int frames, float start)
    {
        juce::AudioBuffer<float> buffer (channels, frames);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, start + (float) i + 0.5f * (float) c);

        return buffer;
    }

    static void process (KorvidProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    // The cast is unchecked and relies on the first parameter being a bool; FrameOfThePlugIn pins
    // down that there is just one.
    static juce::AudioParameterBool& streamParameter (KorvidProcessor& p)
    {
        return static_cast<juce::AudioParameterBool&> (*p.getParameters().getFirst());
    }
};

/** A host that plays on a timeline that moves with every block. */
struct PlayingHost final : juce::AudioPlayHead
{
    juce::int64 time = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (time);
        return info;
    }
};

juce::AudioProcessor::BusesLayout layoutOf (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
}

TEST_F (KorvidProcessorTest, FrameOfThePlugIn)
{
    KorvidProcessor p;
    EXPECT_EQ (p.getName(), "orvo");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);

    ASSERT_EQ (p.getParameters().size(), 1);
    auto& stream = streamParameter (p);
    EXPECT_EQ (stream.paramID, "stream");
    EXPECT_EQ (stream.getName (32), "Stream");
    EXPECT_TRUE (stream.get());

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "default");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
}

TEST_F (KorvidProcessorTest, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    KorvidProcessor p;
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // A missing bus counts as disabled.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (noInput));
}

TEST_F (KorvidProcessorTest, StreamCarriesTheInputAsItArrived)
{
    for (const int channels : { 1, 2 })
    {
        KorvidProcessor p;
        const auto set = channels == 1 ? Set::mono() : Set::stereo();
        ASSERT_TRUE (p.setBusesLayout (layoutOf (set, set)));
        p.prepareToPlay (48000.0, 512);

        auto block = ramp (channels, 300, 1.0f);
        const auto original = block;
        process (p, block);

        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (0, std::memcmp (block.getReadPointer (c), original.getReadPointer (c), 300 * sizeof (float)));

        std::vector<float> packet (256);
        ASSERT_TRUE (p.getStreamFifo().read (packet.data(), 128));

        for (int f = 0; f < 128; ++f)
        {
            // Frame f sits at 2f and 2f + 1. With one channel, channels - 1 is 0, so both sides
            // are compared with the same input sample.
            EXPECT_EQ (packet[(size_t) (2 * f)], original.getSample (0, f));
            EXPECT_EQ (packet[(size_t) (2 * f + 1)], original.getSample (channels - 1, f)) << "mono fills both sides";
        }
    }
}

TEST_F (KorvidProcessorTest, FullStreamDropsTheRestOfTheBlockAndLeavesTheAudioAlone)
{
    KorvidProcessor p;
    p.prepareToPlay (48000.0, 512);
    const int room = p.getStreamFifo().getCapacityFrames() - 1;

    int pushed = 0;

    // Nothing reads during this loop, so 51200 frames press into the FIFO. The ramp carries on
    // from block to block through pushed, so the left sample of stream frame n is n.
    for (int i = 0; i < 100; ++i, pushed += 512)
    {
        auto block = ramp (2, 512, (float) pushed);
        const auto original = block;
        process (p, block);

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (0, std::memcmp (block.getReadPointer (c), original.getReadPointer (c), 512 * sizeof (float)));
    }

    EXPECT_EQ (p.getStreamFifo().getNumReady(), room);

    // What is read is the start of the stream, not a mix of old and new.
    std::vector<float> packet (256);
    const int wholePackets = room / 128;

    for (int k = 0; k < wholePackets; ++k)
        ASSERT_TRUE (p.getStreamFifo().read (packet.data(), 128));

    // The vector holds the last packet read, and index 254 is the left sample of its frame 127.
    // After two packets, for example, that is stream frame 255, or 2 * 128 - 1.
    EXPECT_EQ (packet[254], (float) (wholePackets * 128 - 1));
}

TEST_F (KorvidProcessorTest, SendsOnlyWhileStreamIsOnAndSignedIn)
{
    KorvidProcessor p;
    p.prepareToPlay (48000.0, 64);
    auto block = ramp (2, 64, 0.0f);

    process (p, block);
    EXPECT_FALSE (p.isSendingAudio()) << "stream on, signed out";

    signInElsewhere ("tok_1");
    process (p, block);
    EXPECT_FALSE (p.isSendingAudio()) << "the audio thread reads the latch, not the file";

    // Asking is what picks up the token written above and sets the latch; without this call the
    // next block would still count as signed out.
    EXPECT_TRUE (p.isSignedIn());
    process (p, block);
    EXPECT_TRUE (p.isSendingAudio());

    streamParameter (p).setValueNotifyingHost (0.0f);
    juce::AudioBuffer<float> empty (2, 0);
    process (p, empty);
    EXPECT_FALSE (p.isSendingAudio()) << "even an empty block updates the flag";
}

TEST_F (KorvidProcessorTest, SignedInLatchHoldsUntilItsOwnFaceSignsOut)
{
    signInElsewhere ("tok_1");
    KorvidProcessor p;
    EXPECT_TRUE (p.isSignedIn()) << "latched at construction";
    EXPECT_TRUE (p.hasAccountToken());

    signInElsewhere ({});
    EXPECT_TRUE (p.isSignedIn()) << "another program's sign-out is not seen once latched";
}

TEST_F (KorvidProcessorTest, HostCallsOutOfOrderLeaveTheAudioAlone)
{
    // The VST3 wrapper passes on what a careless host calls: a block before prepare, a second
    // prepare with no release between, blocks after release.
    KorvidProcessor p;
    const auto original = ramp (2, 700, 1.0f);
    auto passesThrough = [&] (const char* when)
    {
        auto block = original;
        process (p, block);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (0, std::memcmp (block.getReadPointer (c), original.getReadPointer (c), 700 * sizeof (float))) << when;
    };

    passesThrough ("before prepare");
    EXPECT_EQ (p.getStreamFifo().getNumReady(), 0) << "nothing is streamed before prepare";

    p.prepareToPlay (44100.0, 64);
    passesThrough ("longer than announced");
    p.prepareToPlay (96000.0, 4097);
    EXPECT_EQ (p.getStreamFifo().getNumReady(), 0) << "a prepare starts the stream afresh";
    passesThrough ("prepared again");
    p.releaseResources();
    passesThrough ("after release");
    // Two blocks of 700 since the second prepare, one of them after the release: releaseResources
    // neither empties the FIFO nor stops the stream.
    EXPECT_EQ (p.getStreamFifo().getNumReady(), 1400);
}

TEST_F (KorvidProcessorTest, ProcessBlockNeverAllocates)
{
    KorvidProcessor p;
    signInElsewhere ("tok_1");
    // The processor was built signed out, so this call is needed to set the latch and have the
    // blocks below run with sending on.
    ASSERT_TRUE (p.isSignedIn());
    p.prepareToPlay (96000.0, 512);
    PlayingHost host;

    // Covers a host without a play head and one on a moving timeline. The casts give the braced
    // list a single element type.
    for (auto* playHead : { (juce::AudioPlayHead*) nullptr, (juce::AudioPlayHead*) &host })
    {
        p.setPlayHead (playHead);

        for (const int frames : { 1, 17, 64, 480, 512, 4096 })
        {
            auto block = ramp (2, frames, 0.0f);
            juce::MidiBuffer midi;
            // Declared after the buffers, so that their own allocations stay out of the count.
            korvid::test::AllocationCounter allocations;
            p.processBlock (block, midi);
            EXPECT_EQ (allocations.count(), 0u) << frames << " frames";
            host.time += frames;
        }
    }
}

TEST_F (KorvidProcessorTest, MeasuresWhileTheHostPlaysAndPassesTheAudioAsItCame)
{
    for (const int channels : { 1, 2 })
    {
        KorvidProcessor p;
        const auto set = channels == 1 ? Set::mono() : Set::stereo();
        ASSERT_TRUE (p.setBusesLayout (layoutOf (set, set)));
        p.prepareToPlay (48000.0, 480);
        PlayingHost host;
        p.setPlayHead (&host);

        for (int b = 0; b < 150; ++b) // enough for eight short-term gating values
        {
            juce::AudioBuffer<float> block (channels, 480);

            for (int i = 0; i < 480; ++i)
            {
                // The phase follows the host's time, not i alone, so the sine runs on without a
                // jump at block edges, which would disturb the measured level.
                const double phase = 2.0 * juce::MathConstants<double>::pi * 997.0 * (double) (host.time + i) / 48000.0;

                for (int c = 0; c < channels; ++c)
                    block.setSample (c, i, 0.1f * (float) std::sin (phase));
            }

            const auto original = block;
            process (p, block);
            host.time += 480;

            for (int c = 0; c < channels; ++c)
            {
                const auto bytes = sizeof (float) * 480;
                ASSERT_EQ (0, std::memcmp (block.getReadPointer (c), original.getReadPointer (c), bytes));
            }
        }

        p.tick (juce::Time::getMillisecondCounterHiRes());
        auto& engine = p.getReferenceEngine();
        EXPECT_TRUE (engine.isHostPlaying());
        // A sine of peak 0.1 has a mean square of 0.1 * 0.1 / 2 = 0.005. Two equal channels sum to
        // 0.01, which is -20 dB; near 1 kHz the K-weighting's gain cancels the -0.691 of the
        // loudness formula. One channel counted once would read about -23.
        EXPECT_NEAR (engine.getOutputMomentary (0), -20.0, 0.02) << channels << " channels";
        EXPECT_NEAR (engine.getOutputMomentary (1), -20.0, 0.02) << "a mono bus measures its one channel twice";
        EXPECT_TRUE (engine.getOutputShortTerm().valid);
    }
}

TEST_F (KorvidProcessorTest, StudioNameRules)
{
    KorvidProcessor p;
    EXPECT_EQ (p.getStudioName(), "") << "the computer's name is no studio name";

    // 82 characters: the cut to 80 leaves 79 letters and a blank, and the second trim takes the
    // blank.
    const juce::String eightyOne = juce::String::repeatedString ("a", 79) + " bc";
    // The cases run in order on one processor, so an ignored input must leave the name set before
    // it. Each line-break character becomes a blank of its own, so \r\n gives two.
    const struct { juce::String input, expected; } cases[] = {
        { "  Studio B  ", "Studio B" },
        { "Room\r\nOne", "Room  One" },
        { "\r\n   \n", "Room  One" },       // only blanks: ignored
        { "", "Room  One" },
        { eightyOne, juce::String::repeatedString ("a", 79) }, // cut to 80, trimmed again
        { juce::String::repeatedString ("z", 80), juce::String::repeatedString ("z", 80) },
    };

    for (const auto& c : cases)
    {
        p.setStudioName (c.input);
        EXPECT_EQ (p.getStudioName(), c.expected) << c.input;
    }
}

TEST_F (KorvidProcessorTest, HostHearsOfStateChangesAtMostEveryQuarterSecond)
{
    KorvidProcessor p;
    int notified = 0;

    // 21 ticks, 50 ms apart, each with a fresh change pending. After the report at 10000 the
    // changes from 10050 to 10200 wait, and the tick at 10250 reports them together.
    for (double now = 10000.0; now <= 11000.0; now += 50.0)
    {
        p.markStateChanged();
        p.tick (now);
    }

    notified = p.getHostNotificationCount();
    EXPECT_EQ (notified, 5) << "at 10000, 10250, 10500, 10750 and 11000 ms";

    p.tick (20000.0);
    EXPECT_EQ (p.getHostNotificationCount(), notified) << "nothing changed since";
}

TEST_F (KorvidProcessorTest, FaceTipsDefaultOnAndAreSavedAtOnce)
{
    KorvidProcessor p;
    EXPECT_TRUE (p.getFaceTips());
    p.setFaceTips (false);

    // Opened while the processor is still alive, so the value must be stored already. The fallback
    // is true, so a missing key fails too.
    juce::ApplicationProperties other;
    korvid::openSharedSettings (other);
    EXPECT_FALSE (other.getUserSettings()->getBoolValue ("faceTips", true));
}

TEST_F (KorvidProcessorTest, ReferenceFilesLoadThroughTheEngine)
{
    korvid::test::TempFolder folder;
    const auto file = folder / "reference.wav";
    korvid::test::writeWav (file, ramp (2, 4410, 0.0f), 44100.0);

    KorvidProcessor p;
    p.prepareToPlay (48000.0, 480);
    auto& engine = p.getReferenceEngine();
    ASSERT_TRUE (engine.loadSlot (0, file));

    // Waits at most 500 * 10 ms, about 5 s, ticking on each turn. Any state other than loading
    // ends the wait, so a failed load is caught by the check below.
    for (int i = 0; i < 500 && engine.getSlotState (0) == korvid::SlotState::loading; ++i)
    {
        juce::Thread::sleep (10);
        p.tick (juce::Time::getMillisecondCounterHiRes());
    }

    EXPECT_EQ (engine.getSlotState (0), korvid::SlotState::loaded);
}
