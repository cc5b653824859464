// The audio thread runs process without pause while the message thread changes slots, seeks,
// listens, resets, polls and reads snapshots, and load jobs finish on the pool thread. Run under
// ThreadSanitizer (label tsan) it shows races; under AddressSanitizer, audio freed while a block
// still reads it.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace korvid;
using namespace korvid::test;

TEST (ReferenceEngineStressTest, ProcessAgainstSlotChangesAndPoll)
{
    constexpr double rate = 48000.0;
    ReferenceEngine engine;
    engine.prepare (rate, 256);

    MemoryLoader files;
    files.files["a.wav"] = [] (double r) { return sine (r, 440.0, 0.3, 0.3); };
    files.files["b.wav"] = [] (double r) { return sine (r, 1000.0, 0.6, 0.2); };
    files.files["c.wav"] = [] (double r) { return sine (r, 60.0, 0.9, 0.5); };
    engine.setReferenceLoader (files.function());
    const juce::File names[] = { juce::File ("/in-memory/a.wav"), juce::File ("/in-memory/b.wav"),
                                 juce::File ("/in-memory/c.wav") };

    // These two atomics and the engine are all that the threads share; each thread has its own
    // random generator, since std::mt19937 may not be used from two threads at once.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::int64_t time = 0;

        for (int n = 0; running.load(); ++n)
        {
            // The block is refilled each time because process may have mixed the reference into it
            // while listening.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    block.setSample (c, i, noise (random));

            EnginePlayState state;
            // Of every 400 blocks the last 40 are stopped, every 50th has no time, and every 123rd
            // jumps 100000 samples ahead. The next block continues from the jump, so each jump is
            // a single break in the timeline.
            state.playing = n % 400 < 360;
            state.hasTime = n % 50 != 0;
            state.timeInSamples = n % 123 == 0 ? time + 100000 : time;
            engine.process (block.getWritePointer (0), block.getWritePointer (1), 256, state);
            time = state.timeInSamples + 256;
            ++blocks;
        }
    });

    std::mt19937 random (7);
    float overview[64] {}, history[512] {};
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    double sink = 0.0;

    while (juce::Time::getMillisecondCounter() < until)
    {
        const int slot = (int) (random() % 3);

        switch (random() % 10)
        {
            case 0:
                // New loads start only while fewer than two jobs run, so the loop cannot pile up a
                // backlog that finishJobs must work off at the end.
                if (engine.getJobsRunning() < 2)
                    engine.loadSlot (slot, names[random() % 3]);
                break;
            case 1: engine.clearSlot (slot); break;
            case 2: engine.selectSlot (slot); break;
            case 3: engine.seekSlot (slot, (random() % 100) / 100.0); break;
            case 4: engine.setSlotSync (slot, random() % 2 == 0); break;
            // The second draw makes a reset about one turn in 80, which leaves the readouts time
            // to gather data in between.
            case 5: if (random() % 8 == 0) engine.resetReadouts(); break;
            case 6: engine.setOutputTrimDb (-(double) (random() % 40)); break;
            case 7:
                engine.toggleListen();
                engine.setReferenceTrimDb (-(double) (random() % 40));
                break;
            default: engine.poll(); break;
        }

        const auto snapshot = engine.getSnapshot();
        engine.getSlotOverview (slot, overview, 64);
        double seconds = 0.0;
        const int points = engine.getLevelHistory (history, 512, seconds);

        // Summing the readouts uses every value, and one that is not finite stays visible in the
        // sum to the end.
        sink += engine.getOutputMomentary (0) + engine.getReferenceMomentary (1) + engine.getOutputShortTerm().lufs
                + engine.getOutputIntegrated().lufs + engine.getReferenceIntegrated().lufs
                + (double) engine.getOutputPeakMax() + (double) engine.getReferencePeakMax (slot)
                + (double) engine.getSlotPlayPosition (slot) + snapshot.slots[(size_t) slot].positionSeconds
                + snapshot.outputPeakMaxDb + (double) overview[1] + seconds + (points > 0 ? (double) history[0] : 0.0);

        if (random() % 4 == 0)
            std::this_thread::yield();
    }

    // The join comes before the first ASSERT, which may return early: destroying a thread that is
    // still joinable would terminate the program.
    running = false;
    audioThread.join();
    ASSERT_TRUE (finishJobs (engine));

    // In real time 1.5 s holds about 281 blocks of 256 frames, so passing 1000 means the audio
    // thread ran well ahead of real time.
    EXPECT_GT (blocks.load(), 1000);
    EXPECT_TRUE (std::isfinite (sink));
}
