// The reference engine's frame: slots, load jobs and generations, the deferred release of reference
// audio, the clock rules of poll, the readout rules, and the audio thread's promises.

#include "EngineTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
// At this rate a block of 480 frames lasts 10 ms, and the positions expected below are seconds
// times 48000, for example 0.5 s = 24000.
constexpr double rate = 48000.0;

/** A gate a load job waits at until the test opens it (or the engine shuts down). */
struct JobGate
{
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex and are never set back, so a gate serves one wait; a job
    // that arrives after release passes straight through.
    bool open = false;
    bool entered = false;

    // Runs on the pool thread. It reports its arrival before it blocks, so a test can act while
    // the job is known to be inside the loader.
    void wait (const std::atomic<bool>& cancel)
    {
        std::unique_lock<std::mutex> lock (mutex);
        entered = true;
        changed.notify_all();
        // The cancel flag is not ours to be woken by: look at it often.
        while (! changed.wait_for (lock, std::chrono::milliseconds (1), [&] { return open || cancel.load(); }))
        {
        }
    }

    // Returns at once if the job got here first, because the predicate is tested before sleeping.
    // There is no timeout, so call it only after a loadSlot that was accepted.
    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return entered; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        open = true;
        changed.notify_all();
    }
};

// Adds sine files of known level and length to the shared fixture. A peak of 0.1 in these tones
// reads -20 LUFS and 0.5 about -6, which is where the loudness figures in the tests come from.
struct ReferenceEngineTest : EngineTest
{
    void SetUp() override
    {
        files.files["tone.wav"] = [] (double r) { return sine (r, 997.0, 0.1, 2.0); };
        files.files["loud.wav"] = [] (double r) { return sine (r, 997.0, 0.5, 2.0); };
        files.files["long.wav"] = [] (double r) { return sine (r, 997.0, 0.1, 20.0); };
        files.files["short.wav"] = [] (double r) { return sine (r, 997.0, 0.1, 1.0); };
        EngineTest::SetUp();
    }

    /** A loader that hands out this reference and keeps a weak view of it. */
    std::weak_ptr<LoadedReference> loadWatched (int slot, double seconds = 1.0)
    {
        auto reference = makeReference (sine (rate, 440.0, 0.2, seconds), rate);
        // The weak view must be taken before the move. Afterwards no strong pointer stays in this
        // function, so the view expires when the loader and the engine have let go.
        std::weak_ptr<LoadedReference> watch = reference;
        engine.setReferenceLoader (handOut (std::move (reference)));
        load (slot, "watched.wav");
        // Putting the usual loader back also replaces the one that was given the reference, which
        // could otherwise keep the audio alive and spoil the test of its release.
        engine.setReferenceLoader (files.function());
        return watch;
    }

    // Calls process only: it neither polls nor moves transport.time, so a test decides for itself
    // how many blocks lie between two polls.
    void silentBlocks (int count, bool playing = false)
    {
        juce::AudioBuffer<float> block (2, 480);
        block.clear();

        for (int i = 0; i < count; ++i)
            engine.process (block.getWritePointer (0), block.getWritePointer (1), 480, transport.now (playing));
    }
};
}

//==============================================================================
TEST_F (ReferenceEngineTest, LoadsThroughAJobAndInstallsOnPoll)
{
    ASSERT_TRUE (engine.loadSlot (1, juce::File ("/in-memory/tone.wav")));
    EXPECT_EQ (engine.getSlotState (1), SlotState::loading);

    // Waits on the job count alone, because finishJobs would also install the result and hide the
    // state in between.
    while (engine.getJobsRunning() > 0)
        juce::Thread::sleep (1);

    EXPECT_EQ (engine.getSlotState (1), SlotState::loading) << "results wait for poll";
    engine.poll();
    EXPECT_EQ (engine.getSlotState (1), SlotState::loaded);

    // What files are refused, and which slots exist.
    EXPECT_FALSE (engine.loadSlot (2, juce::File ("/in-memory/notes.txt")));
    // A refused load leaves the slot as it was.
    EXPECT_EQ (engine.getSlotState (2), SlotState::empty);
    EXPECT_TRUE (engine.loadSlot (2, juce::File ("/in-memory/TONE.WAV"))) << "the extension test ignores case";
    // Slots run from 0 to 2. Loading outside that range is refused, and asking for the state of
    // such a slot gives empty.
    EXPECT_FALSE (engine.loadSlot (3, juce::File ("/in-memory/tone.wav")));
    EXPECT_FALSE (engine.loadSlot (-1, juce::File ("/in-memory/tone.wav")));
    EXPECT_EQ (engine.getSlotState (7), SlotState::empty);
    ASSERT_TRUE (finishJobs (engine));

    ReferenceEngine unwired (clock.function());
    unwired.prepare (rate, 480);
    EXPECT_FALSE (unwired.loadSlot (0, juce::File ("/in-memory/tone.wav"))) << "nothing to load with";
}

TEST_F (ReferenceEngineTest, LoadResultsNameTheirFailure)
{
    const struct { ReferenceLoadKind kind; SlotState state; } cases[] = {
        { ReferenceLoadKind::loaded, SlotState::loaded },
        { ReferenceLoadKind::missing, SlotState::missing },
        { ReferenceLoadKind::unsupported, SlotState::unsupported },
        { ReferenceLoadKind::unreadable, SlotState::unreadable },
        { ReferenceLoadKind::tooLong, SlotState::tooLong },
        { ReferenceLoadKind::cancelled, SlotState::loading }, // dropped: only a shutdown cancels
    };

    for (const auto& c : cases)
    {
        // Every case returns the same 0.1 s of audio and differs only in kind, so the slot's state
        // must come from the kind and not from audio being absent.
        engine.setReferenceLoader (
            [kind = c.kind] (const juce::File&, double r, const std::atomic<bool>&, std::atomic<float>&)
            { return makeReference (sine (r, 100.0, 0.1, 0.1), r, kind); });
        load (0, "any.wav");
        EXPECT_EQ (engine.getSlotState (0), c.state) << (int) c.kind;
        // Emptying the slot keeps one case's state from passing as the next one's result.
        engine.clearSlot (0);
    }
}

TEST_F (ReferenceEngineTest, ALoaderThatThrowsLoadsNothingAndStopsNothing)
{
    engine.setReferenceLoader ([] (const juce::File&, double, const std::atomic<bool>&, std::atomic<float>&)
                               -> std::shared_ptr<LoadedReference> { throw std::bad_alloc(); });
    ASSERT_TRUE (engine.loadSlot (0, juce::File ("/in-memory/tone.wav")));
    ASSERT_TRUE (finishJobs (engine));
    // With no result to install, nothing moves the slot on: it stays loading until another load or
    // a clear replaces the request.
    EXPECT_EQ (engine.getSlotState (0), SlotState::loading);

    engine.setReferenceLoader (files.function());
    load (0, "tone.wav");
    EXPECT_EQ (engine.getSlotState (0), SlotState::loaded) << "the pool thread is still there";
}

TEST_F (ReferenceEngineTest, ClearingWhileTheJobRunsDropsItsResult)
{
    // The loader captures the gate and the weak pointer by reference, so its job has to finish
    // before this test returns.
    JobGate gate;
    std::weak_ptr<LoadedReference> made;
    engine.setReferenceLoader ([&] (const juce::File&, double r, const std::atomic<bool>& cancel, std::atomic<float>&)
    {
        gate.wait (cancel);
        auto reference = makeReference (sine (r, 100.0, 0.1, 0.5), r);
        made = reference;
        return reference;
    });

    ASSERT_TRUE (engine.loadSlot (0, juce::File ("/in-memory/slow.wav")));
    // Without this wait the clear might come before the loader has started, and the test would not
    // cover a result made for a request that is already out of date.
    gate.waitUntilEntered();
    engine.clearSlot (0);
    gate.release();
    ASSERT_TRUE (finishJobs (engine));

    EXPECT_EQ (engine.getSlotState (0), SlotState::empty) << "an older generation's result is dropped";
    // Just past the 1000 ms idle limit, the release no longer waits for further blocks.
    clock.advance (1001.0);
    engine.poll();
    EXPECT_TRUE (made.expired()) << "and its audio is released, never installed";
}

TEST_F (ReferenceEngineTest, LoadBeforePrepareWaitsForARate)
{
    ReferenceEngine fresh (clock.function());
    fresh.setReferenceLoader (files.function());
    const int before = files.loads->load();

    ASSERT_TRUE (fresh.loadSlot (0, juce::File ("/in-memory/tone.wav")));
    EXPECT_EQ (fresh.getSlotState (0), SlotState::loading);
    // The request is accepted and remembered, but audio is made for one particular rate, so no job
    // can start until prepare supplies it.
    EXPECT_EQ (fresh.getJobsRunning(), 0);
    fresh.poll();
    EXPECT_EQ (files.loads->load(), before) << "no rate, no job";

    // The remembered request now runs, and the load count shows that it runs exactly once.
    fresh.prepare (44100.0, 512);
    ASSERT_TRUE (finishJobs (fresh));
    EXPECT_EQ (fresh.getSlotState (0), SlotState::loaded);
    EXPECT_EQ (files.loads->load(), before + 1);
}

TEST_F (ReferenceEngineTest, PrepareReloadsAtAnotherRateAndKeepsThePositionInSeconds)
{
    load (0, "tone.wav"); // 2 s
    // A quarter of 96000 samples is 24000, or 0.5 s. The seconds are what must survive the change
    // of rate: 0.5 s at 44100 Hz is sample 22050.
    ASSERT_TRUE (engine.seekSlot (0, 0.25));
    silentBlocks (1);
    EXPECT_EQ (engine.getSlotPlayPosition (0), 24000) << "stopped: where play will resume";

    const int loads = files.loads->load();
    // A block size passed along with an unchanged rate is no reason to load again.
    engine.prepare (rate, 512);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (files.loads->load(), loads) << "the same rate reloads nothing";

    engine.prepare (44100.0, 512);
    // Audio made for the old rate cannot be used, so the slot goes back to loading until the new
    // result is installed.
    EXPECT_EQ (engine.getSlotState (0), SlotState::loading);
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (files.loads->load(), loads + 1);
    EXPECT_EQ (engine.getSlotState (0), SlotState::loaded);
    silentBlocks (1);
    EXPECT_EQ (engine.getSlotPlayPosition (0), 22050) << "0.5 s at the new rate";
}

//==============================================================================
TEST_F (ReferenceEngineTest, RetiredAudioOutlivesTheBlocksThatMayHoldIt)
{
    const auto watched = loadWatched (0);
    silentBlocks (4, true);
    engine.clearSlot (0);

    // Each turn polls before it runs a block, so the polls here see 0, 1 and 2 blocks since the
    // clear, and the one after the loop sees 3. The clock stands still, which rules out a release
    // through idleness.
    for (int block = 0; block < 3; ++block)
    {
        engine.poll();
        EXPECT_FALSE (watched.expired()) << "after " << block << " more blocks";
        silentBlocks (1, true);
    }

    engine.poll();
    EXPECT_TRUE (watched.expired()) << "three blocks later nothing can hold it";
}

TEST_F (ReferenceEngineTest, RetiredAudioIsFreedOnceTheAudioSideIsIdle)
{
    const auto watched = loadWatched (0);
    // One process call gives the idle time a starting point; the engine created further down has
    // never had one and so frees at its first poll.
    silentBlocks (1);
    engine.clearSlot (0);

    // The limit is exclusive: exactly 1000 ms still counts as active, 1001 ms as idle.
    clock.advance (1000.0);
    engine.poll();
    EXPECT_FALSE (watched.expired()) << "1000 ms without process is not yet idle";

    clock.advance (1.0);
    engine.poll();
    EXPECT_TRUE (watched.expired());

    // Before any process ran at all, there is nothing to wait for.
    ReferenceEngine fresh (clock.function());
    fresh.prepare (rate, 480);
    auto reference = makeReference (sine (rate, 440.0, 0.2, 0.5), rate);
    std::weak_ptr<LoadedReference> second = reference;
    fresh.setReferenceLoader (handOut (std::move (reference)));
    ASSERT_TRUE (fresh.loadSlot (2, juce::File ("/in-memory/a.wav")));
    ASSERT_TRUE (finishJobs (fresh));
    fresh.clearSlot (2);
    fresh.poll();
    EXPECT_TRUE (second.expired());
}

TEST_F (ReferenceEngineTest, NothingIsFreedWhileAJobRuns)
{
    const auto watched = loadWatched (0);
    engine.clearSlot (0);

    JobGate gate;
    engine.setReferenceLoader ([&] (const juce::File&, double r, const std::atomic<bool>& cancel, std::atomic<float>&)
    {
        gate.wait (cancel);
        return makeReference (sine (r, 100.0, 0.1, 0.5), r);
    });
    ASSERT_TRUE (engine.loadSlot (1, juce::File ("/in-memory/slow.wav")));
    gate.waitUntilEntered();

    // Five blocks and 5000 ms would each be enough to release the audio, which leaves the running
    // job as the only thing holding it back.
    silentBlocks (5, true);
    clock.advance (5000.0);
    engine.poll();
    EXPECT_FALSE (watched.expired());

    gate.release();
    // The job's end lifts the hold, and the polling inside finishJobs then frees the audio without
    // any further block.
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_TRUE (watched.expired());
}

TEST_F (ReferenceEngineTest, DestroyingTheEngineCancelsARunningJob)
{
    // This gate is never released, so only the cancel flag can let the job through. It is declared
    // outside the inner scope because the job still uses it while the engine is being destroyed.
    JobGate gate;
    auto shared = std::make_shared<std::atomic<bool>> (false);

    {
        ReferenceEngine doomed (clock.function());
        doomed.prepare (rate, 480);
        doomed.setReferenceLoader ([&gate, shared] (const juce::File&, double r, const std::atomic<bool>& cancel,
                                                    std::atomic<float>& progress)
        {
            gate.wait (cancel);
            // Writes after the cancel land in memory the job shares, not in the engine.
            progress = 0.5f;
            *shared = cancel.load();
            auto reference = makeReference ({}, r, ReferenceLoadKind::cancelled);
            return reference;
        });
        ASSERT_TRUE (doomed.loadSlot (0, juce::File ("/in-memory/slow.wav")));
        // The job must be inside the loader before the scope ends, or the engine might be
        // destroyed before there is a running job to cancel.
        gate.waitUntilEntered();
    }

    // Read straight after the engine is gone, so the result depends on the destructor having
    // waited for the job to finish.
    EXPECT_TRUE (shared->load()) << "the job saw the engine shut down";
}

//==============================================================================
TEST_F (ReferenceEngineTest, HostThatStopsCallingProcessCountsAsStopped)
{
    load (0, "long.wav");
    transport.play (sine (rate, 997.0, 0.1, 0.5));
    EXPECT_TRUE (engine.isHostPlaying());
    EXPECT_EQ (engine.getSlotPlayPosition (0), 24000);

    // The limit is exclusive here too: 300 ms since the last block still counts as playing, 301 ms
    // does not.
    clock.advance (300.0);
    engine.poll();
    EXPECT_TRUE (engine.isHostPlaying()) << "300 ms is not yet a stop";

    clock.advance (1.0);
    engine.poll();
    EXPECT_FALSE (engine.isHostPlaying());

    // The host resumes on a timeline that looks continuous: it still counts as a new start, so the
    // free-running reference starts again from where it was put.
    transport.play (sine (rate, 997.0, 0.1, 0.1));
    // 0.1 s from the start is 4800; carrying on from the earlier position would have given 24000 +
    // 4800 = 28800.
    EXPECT_EQ (engine.getSlotPlayPosition (0), 4800);
}

TEST_F (ReferenceEngineTest, FreeRunningReferenceFollowsSeeks)
{
    load (0, "tone.wav"); // 96000 samples
    ASSERT_TRUE (engine.seekSlot (0, 0.25));
    transport.play (sine (rate, 997.0, 0.1, 0.5));
    EXPECT_EQ (engine.getSlotPlayPosition (0), 24000 + 24000);

    ASSERT_TRUE (engine.seekSlot (0, 0.75));
    transport.play (sine (rate, 997.0, 0.1, 0.01)); // one block
    EXPECT_EQ (engine.getSlotPlayPosition (0), 72000 + 480) << "continues from the new place";

    // From 72480 another 48000 samples would reach 120480, beyond the 96000 the file holds, so the
    // position stops at the end and does not loop.
    transport.play (sine (rate, 997.0, 0.1, 1.0));
    EXPECT_EQ (engine.getSlotPlayPosition (0), 96000) << "held at the end";

    // 7.0 is finite, so the seek is accepted and limited to 1.0, the end of the file.
    ASSERT_TRUE (engine.seekSlot (0, 7.0));
    transport.stop();
    EXPECT_EQ (engine.getSlotPlayPosition (0), 96000) << "fractions are clamped";
}

TEST_F (ReferenceEngineTest, SettersIgnoreWhatIsNotFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    engine.setOutputTrimDb (-6.0);
    engine.setOutputTrimDb (nan);
    // Minus infinity is ignored like NaN and not limited to the lowest trim; only finite values
    // are clamped, to the range -40 to 0 dB.
    engine.setOutputTrimDb (-inf);
    EXPECT_EQ (engine.getOutputTrimDb(), -6.0);
    engine.setOutputTrimDb (-60.0);
    EXPECT_EQ (engine.getOutputTrimDb(), -40.0);
    engine.setOutputTrimDb (3.0);
    EXPECT_EQ (engine.getOutputTrimDb(), 0.0);

    engine.setReferenceTrimDb (-12.5);
    engine.setReferenceTrimDb (nan);
    EXPECT_EQ (engine.getReferenceTrimDb(), -12.5);

    EXPECT_FALSE (engine.seekSlot (0, 0.5)) << "an empty slot";
    load (0, "tone.wav");
    ASSERT_TRUE (engine.seekSlot (0, 0.5));
    EXPECT_FALSE (engine.seekSlot (0, nan));
    EXPECT_FALSE (engine.seekSlot (0, inf));
    EXPECT_FALSE (engine.seekSlot (5, 0.5));
    // The refused seeks must not have disturbed the accepted one: half of 96000 samples is 48000.
    transport.stop();
    EXPECT_EQ (engine.getSlotPlayPosition (0), 48000) << "the last finite seek holds";
}

//==============================================================================
TEST_F (ReferenceEngineTest, MomentaryNeedsFourHundredMillisecondsAfterEveryStart)
{
    // The second run shows that a new start begins with an empty window and does not show loudness
    // left over from the first.
    for (int run = 0; run < 2; ++run)
    {
        int blocks = 0;
        transport.play (sine (rate, 997.0, 0.1, 0.6), [&] (int end)
        {
            ++blocks;
            // 0.4 s is 19200 samples, so the reading is due from the 40th block of 480 on. The
            // limit of -30 lies well below the tone's -20 and separates a real reading from none.
            const bool due = end >= (int) (rate * 0.4);
            EXPECT_EQ (engine.getOutputMomentary (0) > -30.0, due) << "run " << run << " at " << end;
            EXPECT_EQ (engine.getReferenceMomentary (0), noLoudness) << "nothing to play";
        });

        transport.stop();
        EXPECT_EQ (engine.getOutputMomentary (0), noLoudness);
        EXPECT_EQ (engine.getOutputMomentary (1), noLoudness);
    }
}

TEST_F (ReferenceEngineTest, IntegratedAfterThirtyGatingBlocks)
{
    // The first gating block closes at 400 ms, then one every 100 ms: the 30th at 3.3 s.
    transport.play (sine (rate, 997.0, 0.1, 3.2));
    // 3.2 s closes (3.2 - 0.4) / 0.1 + 1 = 29 gating blocks, one too few.
    EXPECT_FALSE (engine.getOutputIntegrated().valid);
    transport.play (sine (rate, 997.0, 0.1, 0.1));
    EXPECT_TRUE (engine.getOutputIntegrated().valid);
}

TEST_F (ReferenceEngineTest, SilenceNeverEntersAHistogram)
{
    load (0, "long.wav");
    // Ten seconds close 97 gating blocks, far more than the 30 needed, so the output is invalid
    // because it is silent and not because too little was played.
    juce::AudioBuffer<float> silence (2, (int) rate * 10);
    silence.clear();
    transport.play (silence);

    EXPECT_FALSE (engine.getOutputIntegrated().valid);
    EXPECT_EQ (engine.getOutputIntegrated().lufs, noLoudness);
    EXPECT_FALSE (engine.getOutputShortTerm().valid);
    EXPECT_TRUE (engine.getReferenceIntegrated().valid) << "while the reference itself is measured";
}

TEST_F (ReferenceEngineTest, TimelineJumpRestartsTheGatingWindow)
{
    transport.play (sine (rate, 997.0, 0.1, 3.0)); // 27 gating blocks
    transport.jump (48000 * 60);
    transport.play (sine (rate, 997.0, 0.1, 0.5)); // 2 more, not 5: no block spans the jump
    // 27 + 2 = 29 blocks. The third block after the jump closes at 0.6 s and makes 30.
    EXPECT_FALSE (engine.getOutputIntegrated().valid);
    transport.play (sine (rate, 997.0, 0.1, 0.1));
    EXPECT_TRUE (engine.getOutputIntegrated().valid);
}

TEST_F (ReferenceEngineTest, ShortTermWindowFollowsTheReadoutSpeed)
{
    juce::AudioBuffer<float> silence (2, (int) (rate * 2.0));
    silence.clear();

    transport.play (sine (rate, 997.0, 0.1, 0.9)); // 6 gating values
    EXPECT_FALSE (engine.getOutputShortTerm().valid) << "fewer than 8 values";
    // 1.5 s in all gives 12 values, above the minimum of 8.
    transport.play (sine (rate, 997.0, 0.1, 0.6));
    ASSERT_TRUE (engine.getOutputShortTerm().valid);
    EXPECT_NEAR (engine.getOutputShortTerm().lufs, -20.0, 0.05);

    transport.play (silence);
    EXPECT_TRUE (engine.getOutputShortTerm().valid) << "the tone is still among the last 30";
    transport.play (silence);
    EXPECT_FALSE (engine.getOutputShortTerm().valid) << "the last 30 are silence";

    // No audio is played between the two checks, so values older than the fast window of 30 must
    // still be kept for the slow one to reach back to.
    engine.readoutSlow = true;
    engine.poll();
    EXPECT_TRUE (engine.getOutputShortTerm().valid) << "the last 100 still hold the tone";
}

TEST_F (ReferenceEngineTest, ResetDiscardsEverythingEvenRecordsInFlight)
{
    transport.play (sine (rate, 997.0, 0.5, 4.0));
    ASSERT_TRUE (engine.getOutputIntegrated().valid);
    ASSERT_GT (engine.getOutputPeakMax(), 0.45f);

    // With polling off, the next second's records stay queued. The poll after the reset then meets
    // records from before it and must not count them.
    transport.pollEveryBlock = false;
    transport.play (sine (rate, 997.0, 0.5, 1.0)); // records waiting in the FIFO
    engine.resetReadouts();
    engine.poll();

    EXPECT_FALSE (engine.getOutputIntegrated().valid);
    EXPECT_FALSE (engine.getOutputShortTerm().valid);
    EXPECT_TRUE (engine.isSettlingAfterReset());

    // Quieter from now on: the maxima restart and nothing of before counts.
    transport.pollEveryBlock = true;
    // 3.2 s gives 29 blocks only if the gating window starts empty at the reset; a window carried
    // across it would close 32 and make the reading valid.
    transport.play (sine (rate, 997.0, 0.1, 3.2));
    EXPECT_FALSE (engine.getOutputIntegrated().valid);
    EXPECT_NEAR (engine.getOutputPeakMax(), 0.1f, 0.002f);
    EXPECT_TRUE (engine.isSettlingAfterReset());

    transport.play (sine (rate, 997.0, 0.1, 0.1));
    ASSERT_TRUE (engine.getOutputIntegrated().valid);
    // The earlier tone at 0.5 would pull this up towards -6, so -20 shows that none of it is left.
    EXPECT_NEAR (engine.getOutputIntegrated().lufs, -20.0, 0.02);
    EXPECT_FALSE (engine.isSettlingAfterReset()) << "30 gating blocks and no reference to wait for";
}

TEST_F (ReferenceEngineTest, OutputIsRatedOverTheReferencesStretches)
{
    // The reference lasts 4 s; the output is quiet for those 4 s and loud afterwards.
    files.files["four.wav"] = [] (double r) { return sine (r, 997.0, 0.1, 4.0); };
    engine.setReferenceLoader (files.function());
    load (0, "four.wav");
    transport.play (joined ({ sine (rate, 997.0, 0.1, 4.0), sine (rate, 997.0, 0.5, 4.0) }));

    EXPECT_NEAR (engine.getOutputIntegrated().lufs, -20.0, 0.02) << "paired with the reference";
    EXPECT_NEAR (engine.getReferenceIntegrated().lufs, -20.0, 0.02);

    engine.clearSlot (0);
    // No audio is played after the clear, so the loudness of the whole output was kept all along
    // beside the paired one. Even the plain mean power of both halves, (0.01 + 0.25) / 2 = 0.13,
    // is about -8.9 LUFS, clearly above -10.
    EXPECT_GT (engine.getOutputIntegrated().lufs, -10.0) << "the whole output once no slot is loaded";
    EXPECT_FALSE (engine.getReferenceIntegrated().valid);
}

TEST_F (ReferenceEngineTest, ReferenceWaitingForSyncIsPlayedButNotTrusted)
{
    load (0, "long.wav");
    engine.setSlotSync (0, true);
    transport.play (sine (rate, 997.0, 0.1, 5.0));

    EXPECT_NEAR (engine.getReferenceMomentary (0), -20.0, 0.02) << "played and measured";
    EXPECT_TRUE (engine.getReferenceShortTerm().valid);
    EXPECT_FALSE (engine.getReferenceIntegrated().valid) << "no paired blocks before the sync settles";

    engine.setSlotSync (0, false);
    // 3.3 s closes the 30 gating blocks needed even if nothing played while waiting for the sync
    // is counted.
    transport.play (sine (rate, 997.0, 0.1, 3.3));
    EXPECT_TRUE (engine.getReferenceIntegrated().valid);
}

TEST_F (ReferenceEngineTest, ReferencePeakBelongsToTheSlotsContent)
{
    load (0, "loud.wav");
    load (1, "tone.wav");
    transport.play (sine (rate, 997.0, 0.1, 0.5));
    EXPECT_NEAR (engine.getReferencePeakMax (0), 0.5f, 0.005f);
    // A maximum is gathered only for the selected slot, so a loaded slot that has not been heard
    // reads 0.
    EXPECT_EQ (engine.getReferencePeakMax (1), 0.0f) << "not selected, not measured";

    engine.selectSlot (1);
    transport.play (sine (rate, 997.0, 0.1, 0.5));
    EXPECT_NEAR (engine.getReferencePeakMax (1), 0.1f, 0.002f);
    EXPECT_NEAR (engine.getReferencePeakMax (0), 0.5f, 0.005f) << "each slot keeps its own";

    load (0, "tone.wav");
    EXPECT_EQ (engine.getReferencePeakMax (0), 0.0f) << "new content, no maximum yet";
}

TEST_F (ReferenceEngineTest, SamplesThatAreNotFiniteAreMeasuredAsZero)
{
    auto audio = sine (rate, 997.0, 0.1, 4.0);
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };

    // The bad samples fall 0.5 s in and later, on channels 0, 1 and 0, so both channels are hit
    // while the meters are already running.
    for (int i = 0; i < 3; ++i)
        audio.setSample (i % 2, 24000 + 1000 * i, poison[i]);

    juce::AudioBuffer<float> block (2, 480);
    bool untouched = true;

    // Blocks are fed by hand here so that each can be compared with its source after process has
    // seen it.
    for (int start = 0; start < audio.getNumSamples(); start += 480)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio, c, start, 480);

        engine.process (block.getWritePointer (0), block.getWritePointer (1), 480, transport.now (true));
        transport.time += 480;
        engine.poll();

        for (int c = 0; c < 2; ++c)
        {
            const auto bytes = sizeof (float) * 480;
            // Compared as bytes because NaN is not equal to itself, so comparing the values would
            // fail even on an untouched block.
            untouched = untouched && std::memcmp (block.getReadPointer (c), audio.getReadPointer (c, start), bytes) == 0;
        }
    }

    EXPECT_TRUE (untouched) << "the audio passes as it came, poison and all";
    // A NaN that got into a recursive filter would stay in its state, so a normal reading seconds
    // later shows that none got in.
    EXPECT_NEAR (engine.getOutputMomentary (0), -20.0, 0.05) << "the filters recovered";
    EXPECT_NEAR (engine.getOutputMomentary (1), -20.0, 0.05);
    ASSERT_TRUE (engine.getOutputIntegrated().valid);
    EXPECT_NEAR (engine.getOutputIntegrated().lufs, -20.0, 0.05);
    // This also catches NaN, for which the comparison is false.
    EXPECT_LT (engine.getOutputPeakMax(), 0.2f) << "a finite maximum";
}

TEST_F (ReferenceEngineTest, ProcessNeverAllocates)
{
    load (0, "long.wav");
    load (1, "tone.wav");
    juce::AudioBuffer<float> block (2, 4096);
    block.clear();

    for (const int frames : { 1, 17, 480, 512, 4096 })
    {
        // Listening is on from round 5 to round 24 of each size and off again by the end, so every
        // block size is run with and without mixing.
        for (int round = 0; round < 40; ++round)
        {
            // Listening, with both trims moving, mixes the reference into the block.
            if (round == 5 || round == 25)
                engine.toggleListen();
            else if (round == 8)
                engine.setOutputTrimDb (-6.0 * (frames % 3));
            else if (round == 9)
                engine.setReferenceTrimDb (-3.0);
            else if (round == 10)
                engine.selectSlot (1);
            else if (round == 20)
                engine.resetReadouts();
            else if (round == 30)
                engine.seekSlot (1, 0.5);

            // Rounds 12, 25 and 38 are stopped blocks, so stopping and starting again is covered
            // as well.
            EnginePlayState state = transport.now (round % 13 != 12);
            // The counter starts after the setters and the play state, so only what process itself
            // allocates is counted.
            korvid::test::AllocationCounter allocations;
            engine.process (block.getWritePointer (0), block.getWritePointer (1), frames, state);
            ASSERT_EQ (allocations.count(), 0u) << frames << " frames, round " << round;
            transport.time += frames;
        }

        // Polling stays outside the counted part, since the promise not to allocate is made for
        // process alone.
        engine.poll();
    }
}
