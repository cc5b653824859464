// Gain match through the test transport: the gain over the paired blocks against libebur128, the
// trims in the formula, when a match lands, the limits, the status and its reasons, manual gains,
// and the gain kept across a reload at a new rate.

#include "Ebur128Peer.h"
#include "EngineTestSupport.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Plays known noise through the engine against references held in memory and checks the gain that
// brings the reference to the output's loudness. A test loads slot 0, switches matching on, plays
// through the transport and then reads the slot's snapshot. The loader must be installed before a
// load, and the load's jobs finished before playing. Many references are the program itself at a
// lower level, so the right gain is known beforehand: 6 dB down asks for 6 dB up.
constexpr double rate = 48000.0;
// A tenth of a second at 48 kHz. Tests that depend on when a match lands count their playing time
// in these records.
constexpr int recordSamples = 4800;

// The buffer is taken by value, so the shared program keeps its level. Decibels become an
// amplitude factor: -6 gives about 0.501.
juce::AudioBuffer<float> scaled (juce::AudioBuffer<float> audio, double db)
{
    audio.applyGain ((float) std::pow (10.0, db / 20.0));
    return audio;
}

/** References with what a real load measures of the whole file: a loudness, or silence. */
struct MeasuredLoader
{
    struct File
    {
        juce::AudioBuffer<float> audio;
        bool silent = false;
        bool integratedValid = true;
    };

    // Shared with the function handed to the engine, so files added after SetUp are still found by
    // it.
    std::shared_ptr<std::map<juce::String, File>> files = std::make_shared<std::map<juce::String, File>>();

    ReferenceLoader function() const
    {
        return [table = files] (const juce::File& file, double targetRate, const std::atomic<bool>&,
                                std::atomic<float>&)
        {
            // A name that was never registered throws here instead of yielding an empty reference.
            const auto& f = table->at (file.getFileName());
            auto reference = makeReference (f.audio, targetRate);
            reference->silent = f.silent;
            reference->integratedValid = f.integratedValid;
            // The whole-file loudness is the same fixed number for any audio; the gains the tests
            // expect follow from the stretch played, not from this value.
            reference->integratedLufs = f.integratedValid ? -20.0 : noLoudness;
            return reference;
        };
    }
};

// The order of the members matters: the engine is built from the clock's function and the
// transport from the engine, so each must exist before the next.
struct GainMatchTest : ::testing::Test
{
    ManualClock clock;
    ReferenceEngine engine { clock.function() };
    Transport transport { engine };
    MeasuredLoader loader;
    const juce::AudioBuffer<float> program = noise (2, (int) rate * 6, 3);

    void SetUp() override
    {
        engine.setReferenceLoader (loader.function());
        engine.prepare (rate, 480);
    }

    // Reusing a name replaces its earlier entry. A failed assertion leaves only this method, and
    // the calling test carries on.
    void load (const juce::String& name, juce::AudioBuffer<float> audio, bool silent = false, bool integrated = true)
    {
        (*loader.files)[name] = { std::move (audio), silent, integrated };
        ASSERT_TRUE (engine.loadSlot (0, juce::File ("/in-memory/" + name)));
        ASSERT_TRUE (finishJobs (engine));
    }

    // Takes a new snapshot on every call, so a value read after playing is the current one.
    SlotView slot() const { return engine.getSnapshot().slots[0]; }

    /** Plays the program's first samples (from the top of the host's timeline). */
    juce::AudioBuffer<float> play (int samples)
    {
        juce::AudioBuffer<float> part (2, samples);

        // The start follows the transport's time and wraps early enough for a whole part to fit:
        // for 96000 of 288000 samples it wraps at 192000. The part must be shorter than the
        // program, or the modulus would be zero.
        for (int c = 0; c < 2; ++c)
            part.copyFrom (c, 0, program, c, (int) transport.time % (program.getNumSamples() - samples), samples);

        return transport.play (part);
    }
};
}

TEST_F (GainMatchTest, MaterialAgainstItselfSixDecibelsDownIsRaisedBySixAndTheOutputIsLeftAlone)
{
    // Half the amplitude is -6.02 dB, hence the 6.02 expected below.
    load ("quiet.wav", scaled (program, -20.0 * std::log10 (2.0)));
    engine.setGainMatch (0, true);

    juce::AudioBuffer<float> in (2, (int) rate * 2);

    for (int c = 0; c < 2; ++c)
        in.copyFrom (c, 0, program, c, 0, in.getNumSamples());

    const auto out = transport.play (in);

    // Across these tests, status 0 means matching is off, 1 still measuring, 2 matched and 3 that
    // no match can come for now.
    EXPECT_EQ (slot().matchStatus, 2);
    EXPECT_TRUE (slot().matchActive);
    EXPECT_NEAR (slot().matchGainDb, 6.02, 0.05);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (out.getReadPointer (c), in.getReadPointer (c), sizeof (float) * (size_t) in.getNumSamples()), 0)
            << "the output is never changed by the match";
}

TEST_F (GainMatchTest, TheGainIsTheDifferenceLibebur128MeasuresOverTheSameStretch)
{
    // Different material on each side: a louder band of noise against the program.
    auto reference = noise (2, program.getNumSamples(), 11);
    reference.applyGain (0.2f);
    load ("other.wav", reference);
    engine.setGainMatch (0, true);

    // The match lands with the eleventh record: eight gating blocks over the first 1.1 s.
    play (11 * recordSamples);
    ASSERT_EQ (slot().matchStatus, 2);

    // Both meters get exactly the samples the engine has paired: the first eleven records from the
    // top, with output and reference aligned at zero.
    Ebur128 output (2, rate), referenceMeter (2, rate);
    output.add (program, 0, 11 * recordSamples, { 0, 1 });
    referenceMeter.add (reference, 0, 11 * recordSamples, { 0, 1 });
    // Output minus reference, because the gain is applied to the reference to lift it to the
    // output.
    const double expected = integratedOf ({ &output }) - integratedOf ({ &referenceMeter });
    EXPECT_NEAR (slot().matchGainDb, expected, 0.05);
}

TEST_F (GainMatchTest, TheTrimsEnterTheGainAsHeard)
{
    // The output trim adds to the gain and the reference trim subtracts from it: an output trim of
    // -6 leaves 6.02 - 6 = 0.02, and a reference trim of -6 raises the gain by as much, to about
    // 12.
    struct Case
    {
        double outputTrim, referenceTrim, expectedDb;
    };

    for (const auto& c : { Case { 0.0, 0.0, 6.02 }, Case { -6.0, 0.0, 0.02 }, Case { 0.0, -6.0, 12.04 } })
    {
        // Clearing the slot drops the previous case's match, and both trims are set every time, so
        // no case inherits from the one before.
        engine.clearSlot (0);
        engine.setOutputTrimDb (c.outputTrim);
        engine.setReferenceTrimDb (c.referenceTrim);
        load ("quiet.wav", scaled (program, -20.0 * std::log10 (2.0)));
        engine.setGainMatch (0, true);
        play ((int) rate * 2);
        EXPECT_NEAR (slot().matchGainDb, c.expectedDb, 0.05) << "trims " << c.outputTrim << ", " << c.referenceTrim;
    }
}

TEST_F (GainMatchTest, AMatchLandsWithTheEleventhContinuousRecord)
{
    load ("quiet.wav", scaled (program, -6.0));
    engine.setGainMatch (0, true);
    // A gating block spans four records, so n records give n - 3 values: ten give seven, and the
    // eleventh brings the eighth that a match needs.
    play (10 * recordSamples);
    EXPECT_EQ (slot().matchStatus, 1) << "ten records give seven values: measuring";
    EXPECT_FALSE (slot().matchActive);
    // Asking for the match directly does not get round the minimum either.
    EXPECT_FALSE (engine.computeMatch (0));

    // The transport's time has moved on by ten records, so this one continues the same stretch and
    // does not start a new one.
    play (recordSamples);
    EXPECT_EQ (slot().matchStatus, 2);
    EXPECT_NEAR (slot().matchGainDb, 6.0, 0.05);
}

TEST_F (GainMatchTest, ANearSilentStretchAgainstALoudMixStopsAtSixtyDecibels)
{
    // 55 dB down and the reference trim at -40: the formula asks for 95 dB.
    engine.setReferenceTrimDb (-40.0);
    load ("faint.wav", scaled (program, -55.0));
    engine.setGainMatch (0, true);
    play ((int) rate * 2);
    EXPECT_EQ (slot().matchStatus, 2);
    // Compared exactly, since a clamped gain is the limit itself and not a measurement near it.
    EXPECT_DOUBLE_EQ (slot().matchGainDb, 60.0);
}

TEST_F (GainMatchTest, TheStatusSaysWhyNoMatchIsComing)
{
    struct Case
    {
        const char* what;
        bool silent, integrated, playing;
        int status, reason;
    };

    // The reasons are 1 for a stopped host, 2 for a file too short to measure, 3 for silence and 0
    // when nothing stands in the way. The silent file has no valid loudness either, yet reports 3,
    // so silence comes before shortness.
    for (const auto& c : { Case { "a silent file", true, false, true, 3, 3 },
                           Case { "a file under 0.4 s", false, false, true, 3, 2 },
                           Case { "a stopped host", false, true, false, 3, 1 },
                           Case { "playing, not enough yet", false, true, true, 1, 0 } })
    {
        load ("file.wav", scaled (program, -6.0), c.silent, c.integrated);
        engine.setGainMatch (0, true);

        if (c.playing)
            play (4800);
        else
            transport.stop();

        EXPECT_EQ (slot().matchStatus, c.status) << c.what;
        EXPECT_EQ (slot().matchReason, c.reason) << c.what;
        EXPECT_FALSE (slot().matchActive) << c.what;
        // Each case leaves the host stopped, so the next one does not start in the middle of
        // playback.
        transport.stop();
    }

    engine.setGainMatch (0, false);
    engine.poll();
    EXPECT_EQ (slot().matchStatus, 0);
}

TEST_F (GainMatchTest, ATrimMovedAfterAMatchKeepsTheGainAsManual)
{
    load ("quiet.wav", scaled (program, -6.0));
    engine.setGainMatch (0, true);
    play ((int) rate * 2);
    const auto matched = slot().matchGainDb;
    ASSERT_EQ (slot().matchStatus, 2);

    // Freezing comes before the trim moves. Were matching still on, the trim of -10 would pull the
    // gain from 6 towards -4 during the two seconds that follow.
    engine.freezeGainMatch (0);
    engine.setOutputTrimDb (-10.0);
    play ((int) rate * 2);

    EXPECT_FALSE (slot().matchOn);
    // A frozen gain counts as manual but not as typed; both flags are set only when the number was
    // entered.
    EXPECT_TRUE (slot().manual);
    EXPECT_FALSE (slot().typed);
    EXPECT_TRUE (slot().matchActive);
    EXPECT_EQ (slot().matchStatus, 0);
    EXPECT_DOUBLE_EQ (slot().matchGainDb, matched) << "no further matching";

    // Freezing with nothing matched yet leaves no gain.
    engine.clearSlot (0);
    load ("quiet.wav", scaled (program, -6.0));
    engine.setGainMatch (0, true);
    // Nothing has played since the load, so there is no gain to keep and the slot does not become
    // manual.
    engine.freezeGainMatch (0);
    EXPECT_FALSE (slot().manual);
    EXPECT_FALSE (slot().matchActive);
}

TEST_F (GainMatchTest, ATypedGainIsClampedAndOneThatIsNotANumberIgnored)
{
    load ("quiet.wav", scaled (program, -6.0));
    engine.setMatchGainDb (0, 75.0);
    EXPECT_DOUBLE_EQ (slot().matchGainDb, 60.0);
    EXPECT_TRUE (slot().typed);

    // Neither value may replace the stored gain, which stays at the 60 the clamp left.
    engine.setMatchGainDb (0, std::numeric_limits<double>::quiet_NaN());
    engine.setMatchGainDb (0, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ (slot().matchGainDb, 60.0);

    engine.setMatchGainDb (0, -3.0);
    // Playing gives the engine a chance to overwrite the gain, which it must not do while matching
    // is off.
    play (4800);
    EXPECT_DOUBLE_EQ (slot().matchGainDb, -3.0) << "a typed gain applies without matching";
    EXPECT_EQ (slot().matchStatus, 0);
}

TEST_F (GainMatchTest, AReloadAtANewRateKeepsTheGain)
{
    load ("quiet.wav", scaled (program, -6.0));
    engine.setGainMatch (0, true);
    play ((int) rate * 2);
    const auto matched = slot().matchGainDb;

    // The new rate makes the engine load its reference again. Nothing is played afterwards, so the
    // gain found below can only have been carried over, not measured anew.
    engine.prepare (44100.0, 441);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().state, SlotState::loaded);
    EXPECT_EQ (slot().matchStatus, 2);
    EXPECT_TRUE (slot().matchActive);
    EXPECT_DOUBLE_EQ (slot().matchGainDb, matched);

    // A typed gain comes back typed.
    engine.setMatchGainDb (0, -7.5);
    engine.prepare (48000.0, 480);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_TRUE (slot().manual);
    EXPECT_TRUE (slot().typed);
    EXPECT_DOUBLE_EQ (slot().matchGainDb, -7.5);
}

TEST_F (GainMatchTest, AFreeRunningReferenceWaitingForItsSyncSearchGivesNoPairs)
{
    // Unrelated material: the first attempt waits for 4 s of capture.
    load ("other.wav", scaled (noise (2, program.getNumSamples(), 5), -6.0));
    engine.setSlotSync (0, true);
    engine.setGainMatch (0, true);
    // This is 35 records, far more than the eleven a match needs, so a status still at measuring
    // shows that none of them were paired.
    play ((int) (rate * 3.5));
    EXPECT_EQ (slot().matchStatus, 1);
    EXPECT_FALSE (slot().matchActive);
}

TEST_F (GainMatchTest, ListeningMatchesWhatWasMeasuredFirst)
{
    load ("quiet.wav", scaled (program, -6.0));
    // Blocks are measured while matching is off too, which is what lets the switch further down
    // find a gain without playing any more.
    play ((int) rate * 2);
    engine.setGainMatch (0, false);
    EXPECT_FALSE (slot().matchActive);

    // Switched on while playing: computed at once from the blocks measured so far.
    engine.setGainMatch (0, true);
    EXPECT_TRUE (slot().matchActive);
    // Switching to the reference must leave the gain as it was computed from the earlier blocks.
    EXPECT_TRUE (engine.toggleListen());
    EXPECT_NEAR (slot().matchGainDb, 6.0, 0.05);
}
