// What the face reads: the snapshot's slot views and readout rules, the output's level curve, the
// wave overview of a slot, and the library's display names.

#include "EngineTestSupport.h"

#include "sender/references/LibraryNames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Equal to the rate EngineTest prepares the engine with, so a length in seconds here is the same
// length in engine time.
constexpr double rate = 48000.0;

/** A sine whose peak changes with every block of 480 samples. */
juce::AudioBuffer<float> steppedLevels (int blocks, unsigned seed)
{
    // A fixed seed gives the same levels on each run.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> level (0.05f, 0.9f);
    juce::AudioBuffer<float> audio (2, blocks * 480);

    for (int b = 0; b < blocks; ++b)
    {
        const float peak = level (random);

        for (int i = 0; i < 480; ++i)
        {
            // Three cycles fill a block, 160 samples each. The half sample offset puts the crest
            // between two samples, so the largest sample lies slightly below the drawn level;
            // expected values must come from peakOf, not from the level.
            const auto v = peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (i + 0.5) / 480.0 * 3.0);
            audio.setSample (0, b * 480 + i, v);
            // The right channel has half the level, so the left one decides the peak.
            audio.setSample (1, b * 480 + i, 0.5f * v);
        }
    }

    return audio;
}

// The largest magnitude over all channels in frames begin to end, end excluded; an empty range
// gives 0.
float peakOf (const juce::AudioBuffer<float>& audio, int begin, int end)
{
    float peak = 0.0f;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = begin; i < end; ++i)
            peak = std::max (peak, std::abs (audio.getSample (c, i)));

    return peak;
}

struct EngineSnapshotTest : EngineTest
{
    void SetUp() override
    {
        // The generators go in before the base SetUp, because MemoryLoader::function() copies the
        // table. A file added later would come back unreadable.
        files.files["hundred.wav"] = [] (double r) { return sine (r, 440.0, 0.3, 100.0); };
        files.files["tone.wav"] = [] (double r) { return sine (r, 997.0, 0.25, 5.0); };
        // The noise ignores the rate asked for, so its frame count is fixed and a test can make
        // the identical buffer again from the same arguments.
        files.files["wave.wav"] = [] (double) { return noise (2, 1003, 9); };
        files.files["mono.wav"] = [] (double) { return noise (1, 640, 4); };
        EngineTest::SetUp();
    }
};
}

TEST_F (EngineSnapshotTest, SlotViewsShowNamesStatesAndSeconds)
{
    load (0, "hundred.wav");
    ASSERT_TRUE (engine.loadSlot (2, juce::File ("/in-memory/missing.wav"))); // the loader does not know it
    ASSERT_TRUE (finishJobs (engine));
    // The position is a fraction of the length: 0.25 of 100 s is the 25 s expected below.
    ASSERT_TRUE (engine.seekSlot (0, 0.25));

    const auto s = engine.getSnapshot();
    EXPECT_EQ (s.slots[0].state, SlotState::loaded);
    EXPECT_EQ (s.slots[0].displayName, "hundred.wav");
    EXPECT_TRUE (s.slots[0].libraryName.isEmpty());
    EXPECT_EQ (s.slots[0].progress, 1.0f);
    EXPECT_DOUBLE_EQ (s.slots[0].lengthSeconds, 100.0);
    EXPECT_DOUBLE_EQ (s.slots[0].positionSeconds, 25.0) << "stopped and sought: where play resumes";
    EXPECT_EQ (s.slots[1].state, SlotState::empty);
    EXPECT_TRUE (s.slots[1].displayName.isEmpty());
    EXPECT_EQ (s.slots[2].state, SlotState::unreadable);
    EXPECT_EQ (s.slots[2].displayName, "missing.wav") << "a failed slot still names its file";
    EXPECT_EQ (s.slots[2].lengthSeconds, 0.0);
    EXPECT_TRUE (s.selectedPlayable);
    EXPECT_FALSE (s.hostPlaying);

    // One second of play moves the slot from 25 s to 26 s.
    transport.play (sine (rate, 997.0, 0.1, 1.0));
    EXPECT_DOUBLE_EQ (engine.getSnapshot().slots[0].positionSeconds, 26.0) << "playing: where it plays";

    // An empty slot can be selected; the selection changes, but there is nothing to play.
    engine.selectSlot (1);
    EXPECT_FALSE (engine.getSnapshot().selectedPlayable);
    EXPECT_EQ (engine.getSnapshot().selectedSlot, 1);
}

TEST_F (EngineSnapshotTest, PeaksShowOnlyAfterASecondOfPlaySinceTheReset)
{
    load (0, "tone.wav");
    // The output peaks at 0.5, about -6 dB, and the reference at 0.25, about -12 dB, so mixing up
    // the two readouts would fail. The three stretches of play add up to 3 s, within the 5 s of
    // the reference.
    transport.play (sine (rate, 997.0, 0.5, 2.0));
    auto s = engine.getSnapshot();
    ASSERT_TRUE (s.outputPeakMaxValid);
    EXPECT_NEAR (s.outputPeakMaxDb, 20.0 * std::log10 (0.5), 0.01);
    ASSERT_TRUE (s.referencePeakMaxValid);
    EXPECT_NEAR (s.referencePeakMaxDb, 20.0 * std::log10 (0.25), 0.01);

    engine.resetReadouts();
    // 0.99 s is 99 blocks, one short of the second that a valid peak needs. Until then both values
    // read -100.
    transport.play (sine (rate, 997.0, 0.1, 0.99));
    s = engine.getSnapshot();
    EXPECT_FALSE (s.outputPeakMaxValid);
    EXPECT_EQ (s.outputPeakMaxDb, -100.0);
    EXPECT_FALSE (s.referencePeakMaxValid);
    EXPECT_EQ (s.referencePeakMaxDb, -100.0);

    // The hundredth block completes the second. A peak of -20 dB and not -6 dB shows that the
    // louder part before the reset is gone.
    transport.play (sine (rate, 997.0, 0.1, 0.01));
    s = engine.getSnapshot();
    ASSERT_TRUE (s.outputPeakMaxValid);
    EXPECT_NEAR (s.outputPeakMaxDb, -20.0, 0.01) << "what was measured since the reset";
    EXPECT_TRUE (s.referencePeakMaxValid);
}

TEST_F (EngineSnapshotTest, IntegratedFallsBackToTheWholeOutputAndTheDifferenceNeedsPairs)
{
    transport.play (sine (rate, 997.0, 0.1, 4.0));
    auto s = engine.getSnapshot();
    ASSERT_TRUE (s.outputIntegratedValid) << "no slot loaded: the whole output";
    // A 997 Hz sine in both channels reads in LUFS what its peak reads in dB, so 0.1 gives -20.
    EXPECT_NEAR (s.outputIntegrated, -20.0, 0.05);
    EXPECT_FALSE (s.referenceIntegratedValid);
    EXPECT_FALSE (s.matchDifferenceValid);
    EXPECT_EQ (s.matchDifference, 0.0);

    // The output at -20 LUFS, the reference at -12 over the same blocks: 8 LU apart.
    load (0, "tone.wav");
    transport.play (sine (rate, 997.0, 0.1, 4.0));
    s = engine.getSnapshot();
    ASSERT_TRUE (s.matchDifferenceValid);
    // The difference is output minus reference, so a louder reference makes it negative, here
    // about -7.96.
    EXPECT_NEAR (s.matchDifference, 20.0 * std::log10 (0.1 / 0.25), 0.05);
    ASSERT_TRUE (s.referenceIntegratedValid);
    // The tight tolerance holds the three readouts to one another: the reference must equal the
    // output less the difference, not merely come close to its own true loudness.
    EXPECT_NEAR (s.referenceIntegrated, s.outputIntegrated - s.matchDifference, 1e-9);
}

TEST_F (EngineSnapshotTest, EachHistoryPointIsThePeakOfItsQuarterSecond)
{
    // poll at 20 Hz: every fifth block of 10 ms.
    const auto audio = steppedLevels (25 * 20 + 5, 3);
    transport.pollEveryBlock = false;
    int blocks = 0;
    transport.play (audio,
                    [&] (int)
                    {
                        // Polls fall after blocks 1, 6, 11 and so on to 501. From the first to the
                        // last are 500 blocks of 480 samples, which is 5 s or 20 points.
                        if (++blocks % 5 == 1)
                            engine.poll();
                    });

    // The curve counts from the first poll after play started; the first point also holds the
    // block before it.
    std::vector<float> points (600, -1.0f);
    double seconds = 0.0;
    const int count = engine.getLevelHistory (points.data(), 600, seconds);
    ASSERT_EQ (count, 20);
    EXPECT_NEAR (seconds, 5.0, 1e-9);

    for (int k = 0; k < count; ++k)
    {
        // A point spans 12000 samples, shifted by the one block before the first poll. Point 0
        // covers 0 to 12480, point 1 covers 12480 to 24480, and point 19 ends at 240480.
        const int begin = k == 0 ? 0 : 480 + 12000 * k, end = 480 + 12000 * (k + 1);
        EXPECT_EQ (points[(size_t) k], peakOf (audio, begin, end)) << "point " << k;
    }

    EXPECT_EQ (points[20], -1.0f) << "nothing written past the count";
}

TEST_F (EngineSnapshotTest, HistoryCountsPlayAndRestartsWithIt)
{
    // The curve starts at the first poll after play starts: here one block in.
    transport.play (sine (rate, 997.0, 0.5, 10.01));
    std::vector<float> points (600);
    double seconds = 0.0;
    EXPECT_EQ (engine.getLevelHistory (points.data(), 600, seconds), 40) << "10 s of play";
    EXPECT_NEAR (seconds, 10.0, 1e-9);
    EXPECT_EQ (engine.getLevelHistory (points.data(), 7, seconds), 7) << "the newest seven";
    EXPECT_EQ (engine.getLevelHistory (nullptr, 7, seconds), 0);
    EXPECT_EQ (engine.getLevelHistory (points.data(), 0, seconds), 0);

    transport.stop (3);
    EXPECT_EQ (engine.getLevelHistory (points.data(), 600, seconds), 40) << "stopping keeps the curve";

    // A new start of play restarts it; 200 s later only the last 512 points remain.
    transport.play (sine (rate, 997.0, 0.5, 1.0));
    // 100 blocks less the first leave 0.99 s: three full quarters, and the unfinished fourth is
    // not handed out.
    EXPECT_EQ (engine.getLevelHistory (points.data(), 600, seconds), 3) << "the first poll's block is not counted";
    transport.blockSize = 4800;
    // 200 s would make 800 points. The destination has room for 600, so a count of 512 is the
    // limit of the curve itself.
    transport.play (sine (rate, 997.0, 0.5, 200.0));
    EXPECT_EQ (engine.getLevelHistory (points.data(), 600, seconds), 512);
}

TEST_F (EngineSnapshotTest, OverviewColumnsHoldTheLargestMagnitudes)
{
    load (0, "wave.wav"); // 1003 frames of noise
    load (1, "mono.wav");
    // These arguments must match the generators in SetUp, since the expected peaks are worked out
    // from these copies.
    const auto stereo = noise (2, 1003, 9);
    const auto mono = noise (1, 640, 4);

    const struct
    {
        int slot;
        const juce::AudioBuffer<float>& audio;
        // The number of floats to fill, two for each column. 200 gives 100 columns, 7 gives three
        // columns and a spare value, and 4000 gives 2000 columns, more than there are frames.
        int count;
    } cases[] = { { 0, stereo, 200 }, { 0, stereo, 7 }, { 0, stereo, 2 }, { 1, mono, 26 }, { 0, stereo, 4000 } };

    for (const auto& c : cases)
    {
        std::vector<float> out ((size_t) c.count, -1.0f);
        engine.getSlotOverview (c.slot, out.data(), c.count);
        const int columns = c.count / 2;
        const auto length = (std::int64_t) c.audio.getNumSamples();

        for (int j = 0; j < columns; ++j)
        {
            // Rounding down makes each column end where the next begins, so no frame is lost or
            // counted twice. With three columns, 1003 frames split at 334 and 668. With 2000
            // columns, column 0 is empty and its peak is 0.
            const auto begin = (int) (length * j / columns), end = (int) (length * (j + 1) / columns);

            for (int side = 0; side < 2; ++side)
            {
                // A mono reference has no second channel, so its one channel is expected on both
                // sides.
                float peak = 0.0f;

                for (int i = begin; i < end; ++i)
                    peak = std::max (peak,
                                     std::abs (c.audio.getSample (std::min (side, c.audio.getNumChannels() - 1), i)));

                // The values lie interleaved, the left peak of a column before its right one.
                ASSERT_EQ (out[(size_t) (2 * j + side)], peak) << c.count << " values, column " << j;
            }
        }

        if (c.count % 2 == 1)
        {
            EXPECT_EQ (out.back(), 0.0f) << c.count << " values: the odd one is 0";
        }
    }

    // Nothing to show: zeros, and nothing written at all without a destination or a count.
    float values[4] = { -1.0f, -1.0f, -1.0f, -1.0f };
    engine.getSlotOverview (2, values, 4);
    EXPECT_EQ (values[0], 0.0f);
    values[0] = -1.0f;
    engine.getSlotOverview (9, values, 4);
    EXPECT_EQ (values[3], 0.0f);
    values[0] = -1.0f;
    engine.getSlotOverview (0, values, 0);
    EXPECT_EQ (values[0], -1.0f);
    // A null destination has no result to compare; the call only has to return.
    engine.getSlotOverview (0, nullptr, 4);
}

TEST (LibraryNamesTest, AnEmbeddedHashIsNotShown)
{
    const auto hash = juce::String ("0123456789abcdef0123456789ABCDEF");
    // A hash is cut only as a space and a bracket around exactly 32 hex digits of either case, at
    // the end of the name before any extension. The near misses, with 31 digits, with a g among
    // them or without the space, keep the name whole.
    const struct
    {
        juce::String name, shown;
    } cases[] = {
        { "mix [" + hash + "].wav", "mix.wav" },
        { "my song [" + hash + "].flac", "my song.flac" },
        { "a [b] [" + hash + "].wav", "a [b] [" + hash + "].wav" }, // the first " [" starts the hash
        { "mix [" + hash.dropLastCharacters (1) + "].wav", "mix [" + hash.dropLastCharacters (1) + "].wav" },
        { "mix [" + hash.replace ("f", "g") + "].wav", "mix [" + hash.replace ("f", "g") + "].wav" },
        { "mix[" + hash + "].wav", "mix[" + hash + "].wav" },
        { "mix [" + hash + "]", "mix" },
        { "mix (2).wav", "mix (2).wav" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (libraryDisplayName (c.name), c.shown) << c.name;
}
