// The sync search, alone on seeded program-like material (the lag to the sample against FFTW's
// cross-correlation, what it refuses, loops, unrelated material, a cancel) and inside the engine
// with a host timeline: the attempts and their thresholds, ended captures, settling, a lock kept
// across stops, stale results, and no search beside a load.

#include "EngineTestSupport.h"
#include "ProgramMaterial.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
constexpr double rate = 48000.0;
const std::atomic<bool> notCancelled { false };

/** A capture: the reference's mono from first, count samples, with noise at noiseDb (none below
    -200). */
std::vector<float> captureOf (const juce::AudioBuffer<float>& reference, int first, int count, double noiseDb = -300.0)
{
    auto capture = monoOf (reference, first, count);
    std::mt19937 random (99);
    std::normal_distribution<float> gaussian (0.0f, 1.0f);
    double power = 0.0;

    for (const auto x : capture)
        power += (double) x * (double) x;

    // The noise is set against the capture's own mean power: -20 dB gives it an RMS one tenth of
    // the signal's, and the default of -300 dB a factor of 1e-15.
    const auto level = (float) std::sqrt (power / count * std::pow (10.0, noiseDb / 10.0));

    for (auto& x : capture)
        x += level * gaussian (random);

    return capture;
}

SyncResult search (const std::vector<float>& capture, std::int64_t start, const juce::AudioBuffer<float>& reference,
                   int attempt = 0, const std::atomic<bool>& cancel = notCancelled)
{
    return syncSearch (capture.data(), (int) capture.size(), start, reference, rate, attempt, cancel);
}
}

TEST (SyncSearch, FindsALagOffTheHopAndTheStrideToTheSample)
{
    const auto reference = programLike (rate, 40.0, 1);
    const auto mono = monoOf (reference, 0, reference.getNumSamples());

    struct Case
    {
        int lag;
        double seconds, noiseDb;
    };

    // The remainders 1237, 4801 and 3 keep the lags off round positions, so a coarse step that was
    // not refined would miss them. The last capture ends at 38 s of the 40 s reference.
    for (const auto& c : { Case { 5 * 48000 + 1237, 8.0, -300.0 }, Case { 17 * 48000 + 4801, 4.0, -20.0 },
                           Case { 30 * 48000 + 3, 8.0, -20.0 } })
    {
        const auto capture = captureOf (reference, c.lag, (int) (c.seconds * rate), c.noiseDb);
        const auto result = search (capture, 1000, reference);
        ASSERT_TRUE (result.ok) << c.lag;
        EXPECT_TRUE (result.found) << c.lag;
        EXPECT_FALSE (result.giveUp);
        // start is the host position of the capture's first sample. The first case matches at
        // reference sample 241237, so the offset is 240237, and host position plus offset gives
        // the reference position.
        EXPECT_EQ (result.offset, c.lag - 1000) << "best index minus the capture's start";
        EXPECT_EQ (result.offset + 1000, crossCorrelationLag (mono, capture)) << "FFTW agrees";
        EXPECT_GT (result.best, 0.9);
        EXPECT_NEAR (result.margin, result.best - result.runnerUp, 1e-12);
        EXPECT_DOUBLE_EQ (result.seconds, c.seconds);
    }
}

TEST (SyncSearch, RefusesWhatCannotBeSearched)
{
    const auto reference = programLike (rate, 10.0, 2);
    const std::vector<float> silence ((size_t) (4 * rate), 0.0f);
    const std::vector<float> nearSilence ((size_t) (4 * rate), 0.001f); // -60 dB
    // Eleven seconds against a reference of ten: a capture has to fit inside what it is searched
    // in.
    const auto tooLong = captureOf (programLike (rate, 12.0, 2), 0, (int) (11 * rate));

    for (const auto* capture : { &silence, &nearSilence, &tooLong })
    {
        const auto result = search (*capture, 0, reference);
        // ok tells that a search could run, found that it gave a lock; here the first already
        // fails.
        EXPECT_FALSE (result.ok);
        EXPECT_FALSE (result.found);
    }

    EXPECT_FALSE (syncSearch (nullptr, 100, 0, reference, rate, 0, notCancelled).ok);
    EXPECT_FALSE (search (silence, 0, reference).ok);
    EXPECT_FALSE (syncSearch (tooLong.data(), 1000, 0, reference, 0.0, 0, notCancelled).ok) << "no rate";
}

TEST (SyncSearch, ALoopIsNotLockedBelowTheMargin)
{
    // Two seconds over and over: the same correlation two seconds on.
    const auto bar = programLike (rate, 2.0, 3);
    // 24 seconds of the same bar. A capture from 5 s matches as well at 3 s and 7 s, so the best
    // value is high but the runner-up is close behind it.
    juce::AudioBuffer<float> loop (2, bar.getNumSamples() * 12);

    for (int repeat = 0; repeat < 12; ++repeat)
        for (int c = 0; c < 2; ++c)
            loop.copyFrom (c, repeat * bar.getNumSamples(), bar, c, 0, bar.getNumSamples());

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto result = search (captureOf (loop, 5 * 48000 + 77, 8 * 48000), 0, loop, attempt);
        ASSERT_TRUE (result.ok);
        EXPECT_GT (result.best, 0.9);
        EXPECT_LT (result.margin, syncAttemptMargins[attempt]) << "attempt " << attempt;
        EXPECT_FALSE (result.found);
        // Eight seconds were captured, yet it does not give up: unlike with unrelated material the
        // correlation is strong, and only the choice between places is open.
        EXPECT_FALSE (result.giveUp);
    }
}

TEST (SyncSearch, UnrelatedMaterialGivesUpFromEightSeconds)
{
    const auto reference = programLike (rate, 30.0, 4);
    const auto other = programLike (rate, 10.0, 5);

    const auto early = search (captureOf (other, 0, 4 * 48000), 0, reference);
    EXPECT_TRUE (early.ok);
    EXPECT_FALSE (early.found);
    EXPECT_FALSE (early.giveUp) << "4 s is too little to give up on";

    // Twice the material and the second attempt: a best value still under 0.35 now ends the search
    // instead of leaving it open.
    const auto late = search (captureOf (other, 0, 8 * 48000), 0, reference, 1);
    EXPECT_TRUE (late.ok);
    EXPECT_FALSE (late.found);
    EXPECT_TRUE (late.giveUp);
    EXPECT_LT (late.best, 0.35);
}

TEST (SyncSearch, ACancelEndsItNotOk)
{
    const auto reference = programLike (rate, 20.0, 6);
    const std::atomic<bool> cancelled { true };
    // This capture is cut from the reference, with no noise to hide it, so the cancel is what
    // makes the result not ok.
    EXPECT_FALSE (search (captureOf (reference, 48000, 4 * 48000), 0, reference, 0, cancelled).ok);
}

//==============================================================================
namespace
{
struct SyncSchedulingTest : EngineTest
{
    const juce::AudioBuffer<float> song = programLike (rate, 60.0, 11);
    const juce::AudioBuffer<float> unrelated = programLike (rate, 40.0, 12);

    void SetUp() override
    {
        files.files["song.wav"] = [this] (double) { return song; };
        EngineTest::SetUp();
        load (0, "song.wav");
        engine.setSlotSync (0, true);
        transport.time = 5 * 48000; // the host's timeline does not start at 0
    }

    // Takes a fresh snapshot at each call, so a test sees the state after its last finishJobs() or
    // poll().
    SlotView slot() const { return engine.getSnapshot().slots[0]; }

    /** The host plays the material from sample first for the seconds given. */
    void play (const juce::AudioBuffer<float>& material, int first, double seconds)
    {
        juce::AudioBuffer<float> part (2, (int) (seconds * rate));

        for (int c = 0; c < 2; ++c)
            part.copyFrom (c, 0, material, c, first, part.getNumSamples());

        transport.play (part);
    }
};
}

TEST_F (SyncSchedulingTest, TheSongFromItsTenSecondPointLocksOnceFourSecondsAreCaptured)
{
    // Just short of the 4 s at which the first attempt is due. In these tests state 1 is still
    // searching, 2 is locked and 3 is failed.
    play (song, 10 * 48000, 3.9);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 1) << "not yet due";
    EXPECT_DOUBLE_EQ (slot().syncBest, 0.0);

    // Carries on where the first part ended, so that both make one unbroken capture of 4.1 s.
    play (song, (int) (13.9 * 48000), 0.2);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 2);
    EXPECT_TRUE (slot().syncSettled);
    EXPECT_EQ (slot().syncOffset, 10 * 48000 - 5 * 48000) << "host position + offset = the song's 10 s point";

    // Stopped and started elsewhere, the lock stays.
    transport.stop (3);
    transport.jump (48000);
    // Host sample 48000 now carries song sample 720000, which would be an offset of 672000. The
    // lock keeps its 240000 and is not worked out again for the new run.
    play (song, 15 * 48000, 1.0);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 2);
    EXPECT_EQ (slot().syncOffset, 5 * 48000);
}

TEST_F (SyncSchedulingTest, ACaptureThatEndedAfterTwoSecondsIsSearched)
{
    play (song, 20 * 48000, 1.9);
    transport.stop (2);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 1) << "under 2 s";

    // This run starts at host sample 240000 + 91200 = 331200, as the host's time stood still while
    // stopped, so the offset is 960000 - 331200 = 628800.
    play (song, 20 * 48000, 2.5);
    transport.stop (2);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 2);
    EXPECT_EQ (slot().syncOffset, 20 * 48000 - (5 * 48000 + (int) (1.9 * 48000)));
}

TEST_F (SyncSchedulingTest, UnrelatedMaterialFailsOnceThenGivesUpAndTheNextRunStartsAgain)
{
    play (unrelated, 0, 4.1);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 3);
    EXPECT_FALSE (slot().syncSettled) << "the next attempt waits for 8 s";

    play (unrelated, (int) (4.1 * 48000), 4.0);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 3);
    EXPECT_TRUE (slot().syncSettled) << "given up for this run";
    EXPECT_LT (slot().syncBest, 0.35);

    transport.stop();
    // Too short to be searched, so it shows the reset alone: the failed state and the settled mark
    // both go with the old run.
    play (unrelated, 0, 0.1);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 1) << "a new play run searches again from the first attempt";
    EXPECT_FALSE (slot().syncSettled);
}

TEST_F (SyncSchedulingTest, SilenceSettlesOnceSixteenSecondsWereSearched)
{
    juce::AudioBuffer<float> silence (2, (int) (17 * rate));
    silence.clear();
    // Silence cannot be searched, so no result can ask to give up. Settling has to come from the
    // length: 15.5 s is under the 16 s limit, and the second part brings it to 16.5 s.
    play (silence, 0, 15.5);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_FALSE (slot().syncSettled) << "a search that could not run is tried again";

    play (silence, 0, 1.0);
    ASSERT_TRUE (finishJobs (engine));
    engine.poll();
    EXPECT_EQ (slot().syncState, 3);
    EXPECT_TRUE (slot().syncSettled);
}

TEST_F (SyncSchedulingTest, AResultForAnEarlierLoadIsDropped)
{
    // With the polls between blocks off, the poll below is the one that starts the search, and its
    // result has not been taken up when the slot is cleared.
    transport.pollEveryBlock = false;
    play (song, 10 * 48000, 4.1);
    engine.poll(); // starts the search
    ASSERT_GT (engine.getJobsRunning(), 0);

    // The same file goes back into the same slot, so neither the slot nor the audio tells the old
    // result from a new one; only the load it was started for does.
    engine.clearSlot (0);
    load (0, "song.wav");
    engine.setSlotSync (0, true);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 1);
    EXPECT_DOUBLE_EQ (slot().syncBest, 0.0);
}

TEST_F (SyncSchedulingTest, NoSearchStartsWhileALoadRuns)
{
    std::atomic<bool> release { false };
    auto memory = files.function();
    // Holds the load open until the test lets go, and watches cancel too, so that a cancelled load
    // does not wait for release. memory is the loader from the fixture's files, which then does
    // the work.
    engine.setReferenceLoader ([&, memory] (const juce::File& file, double r, const std::atomic<bool>& cancel,
                                            std::atomic<float>& progress)
    {
        while (! release.load() && ! cancel.load())
            juce::Thread::sleep (1);

        return memory (file, r, cancel, progress);
    });

    ASSERT_TRUE (engine.loadSlot (1, juce::File ("/in-memory/song.wav")));
    // Five seconds would be enough for the first attempt, so it is the running load that holds the
    // search back.
    play (song, 10 * 48000, 5.0);
    EXPECT_EQ (slot().syncState, 1);
    EXPECT_EQ (engine.getJobsRunning(), 1) << "the load alone";

    release = true;
    ASSERT_TRUE (finishJobs (engine));
    // The first finishJobs() ends the load, the poll can then start the search that was held back,
    // and the second finishJobs() waits for its result.
    engine.poll();
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (slot().syncState, 2);
}
