/*
 * Checks JitterRing with numbered frames, so that order, loss and skipping can be read from the
 * samples themselves. The ring gives silence until its target is reached, then plays; a packet
 * that takes it past target plus slack makes it skip ahead to the target. The Ring48k tests follow
 * this on one thread with exact counts. The last test puts a writer and a reader on separate
 * threads and halts the writer in mid-work, to show that the reader goes on.
 */
#include "receiver/JitterRing.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

using korvid::JitterRing;

namespace
{
/** Frames whose left sample counts up from start and whose right sample is its negation. */
std::vector<float> counting (int start, int frames)
{
    // Two interleaved samples a frame: counting (5, 2) gives 5, -5, 6, -6. The negated right side
    // exposes a frame put together from two different ones.
    std::vector<float> v ((size_t) frames * 2);

    for (int i = 0; i < frames; ++i)
    {
        v[(size_t) (2 * i)] = (float) (start + i);
        v[(size_t) (2 * i + 1)] = -(float) (start + i);
    }

    return v;
}

struct Ring48k : ::testing::Test
{
    JitterRing ring;
    void SetUp() override { ring.init (48000.0, 2, 2.0); }

    void writeCounting (int start, int frames) { ring.write (counting (start, frames).data(), frames); }

    std::vector<float> read (int frames, int* taken = nullptr)
    {
        // Filled with a value the ring should not give back, so a sample it left unwritten fails
        // the comparison with silence.
        std::vector<float> out ((size_t) frames * 2, 123.0f);
        const int n = ring.read (out.data(), frames);

        if (taken != nullptr)
            *taken = n;

        return out;
    }
};
}

TEST_F (Ring48k, SizesFromTheRate)
{
    const auto held = ring.snapshot();
    EXPECT_EQ (held.channels, 2);
    // Two seconds at 48000 Hz. The slack of 7200 frames is 0.15 s and the default target of 12000
    // is 0.25 s.
    EXPECT_EQ (held.capacity, 96000);
    EXPECT_EQ (held.slack, 7200);
    EXPECT_EQ (ring.getTarget(), 12000);
    EXPECT_TRUE (held.prebuffering);
}

TEST_F (Ring48k, SilentUntilTheTargetThenServesWholeRequests)
{
    int taken = -1;

    // Makes 93 writes, 11904 frames, which is still short of 12000. The write after the loop
    // brings the fill to 12032, and the next read is served in full.
    for (int written = 0; written < 12000 - 128; written += 128)
    {
        writeCounting (written, 128);
        const auto out = read (512, &taken);
        ASSERT_EQ (taken, 0);
        ASSERT_EQ (out, std::vector<float> (1024, 0.0f));
    }

    writeCounting (12000 - 128, 128);
    const auto out = read (512, &taken);
    EXPECT_EQ (taken, 512);
    EXPECT_EQ (out, counting (0, 512));
    EXPECT_FALSE (ring.snapshot().prebuffering);
}

TEST_F (Ring48k, PilingUpSkipsAheadToExactlyTheTarget)
{
    writeCounting (0, 12000);
    read (512); // playing now, 11488 held

    int next = 12000;

    // Stops one packet short of the limit of 19200: 60 packets take the fill from 11488 to 19168.
    // The next makes it 19296, and playing resumes at frame 19808 - 12000 = 7808.
    while (ring.snapshot().fill + 128 <= 12000 + 7200)
    {
        writeCounting (next, 128);
        next += 128;
    }

    writeCounting (next, 128); // passes target + slack
    next += 128;

    // What plays next is the newest 12000 frames, in order.
    int taken = 0;
    const auto out = read (4, &taken);
    EXPECT_EQ (out, counting (next - 12000, 4));
    EXPECT_EQ (ring.snapshot().fill, 12000 - 4);
}

TEST_F (Ring48k, WhatPiledUpWhilePrebufferingPlaysFromItsStart)
{
    ring.setTarget (1000);
    writeCounting (0, 20000); // past target + slack before the first read

    EXPECT_EQ (read (4), counting (0, 4));
    EXPECT_EQ (read (4), counting (4, 4)) << "no frames arrived since: nothing to skip";

    // Now 20128 frames have been written, so the newest 1000 start at frame 19128.
    writeCounting (20000, 128);
    EXPECT_EQ (read (4), counting (20128 - 1000, 4)) << "a packet on a full ring skips it to the target";
}

TEST_F (Ring48k, ShortReadZeroFillsAndKeepsPlaying)
{
    ring.setTarget (256);
    writeCounting (0, 300);

    int taken = 0;
    auto out = read (512, &taken);
    EXPECT_EQ (taken, 300);
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 600), counting (0, 300));
    // 512 - 300 = 212 missing frames, or 424 samples.
    EXPECT_EQ (std::vector<float> (out.begin() + 600, out.end()), std::vector<float> (424, 0.0f));

    out = read (512, &taken);
    EXPECT_EQ (taken, 0);
    EXPECT_EQ (out, std::vector<float> (1024, 0.0f));
    EXPECT_FALSE (ring.snapshot().prebuffering) << "a dry ring plays on as soon as frames come";

    // Ten frames are far below the target of 256, yet they play at once: the target holds back
    // only the start.
    writeCounting (300, 10);
    out = read (10, &taken);
    EXPECT_EQ (taken, 10);
    EXPECT_EQ (out, counting (300, 10));
}

TEST_F (Ring48k, OversizeWriteKeepsTheFirstCapacityFramesAndDropsTheOldest)
{
    ring.setTarget (0);
    writeCounting (0, 1000);
    // Nothing has been read yet, so the slack does not apply and only the capacity limits the
    // fill. Frames 1000 to 96999 remain.
    writeCounting (1000, 100000); // only its first 96000 frames are taken

    EXPECT_EQ (ring.snapshot().fill, 96000);
    const auto out = read (2);
    EXPECT_EQ (out, counting (1000, 2)) << "the 1000 older frames were dropped";
}

TEST_F (Ring48k, SilenceForLostPacketsNeverSkipsAhead)
{
    writeCounting (0, 12000);
    read (1); // playing

    ring.writeSilence (20000);
    // 31999 frames is well past target plus slack, but silence alone does not trigger the skip.
    EXPECT_EQ (ring.snapshot().fill, 11999 + 20000);

    const auto out = read (11999 + 1);
    // Frame 0 was read above, so index 11998 holds frame 11999, the last real one, and the silence
    // starts right after it.
    EXPECT_EQ (out[2 * 11999], 0.0f);
    EXPECT_EQ (out[2 * 11998], 11999.0f);
}

TEST_F (Ring48k, SilenceLongerThanTheRingFillsItAndNoMore)
{
    ring.setTarget (0);
    writeCounting (0, 1000);
    ring.writeSilence (2000 * 128 + 5);

    EXPECT_EQ (ring.snapshot().fill, 96000);
    int taken = 0;
    EXPECT_EQ (read (96000, &taken), std::vector<float> (2 * 96000, 0.0f));
    EXPECT_EQ (taken, 96000);
}

TEST_F (Ring48k, CountsWhatItSkipsAndWhatItLacks)
{
    ring.setTarget (1000);
    writeCounting (0, 1000);
    read (1500); // plays 1000, lacks 500
    writeCounting (1000, 9000); // past target + slack: all but the newest 1000 frames go
    read (1);

    auto counters = ring.snapshot().counters;
    EXPECT_EQ (counters.underrunFrames, 500u);
    EXPECT_EQ (counters.skippedFrames, 8000u);

    ring.setTarget (0);
    // 999 frames are held, leaving room for 95001. The counters are taken before another read, so
    // they show only the 5 that overflowed, not a skip to the new target.
    writeCounting (10000, 96000 - 999 + 5); // full: the 5 oldest go
    counters = ring.snapshot().counters;
    EXPECT_EQ (counters.skippedFrames, 8005u);

    ring.reset();
    counters = ring.snapshot().counters;
    EXPECT_EQ (counters.underrunFrames + counters.skippedFrames, 0u);
}

TEST_F (Ring48k, TargetSurvivesInitAndResetStartsOver)
{
    ring.setTarget (3072);
    ring.init (44100.0, 2, 2.0);
    EXPECT_EQ (ring.getTarget(), 3072);
    EXPECT_EQ (ring.snapshot().capacity, 88200);
    // The slack follows the new rate, 0.15 s of 44100, while the target stays a frame count.
    EXPECT_EQ (ring.snapshot().slack, 6615);

    // Exactly the target is enough to start playing.
    writeCounting (0, 3072);
    int taken = 0;
    read (1, &taken);
    EXPECT_EQ (taken, 1);

    ring.reset();
    EXPECT_TRUE (ring.snapshot().prebuffering);
    EXPECT_EQ (ring.snapshot().fill, 0);
}

TEST_F (Ring48k, CopiesAcrossTheWrap)
{
    ring.setTarget (0);
    writeCounting (0, 95000);
    read (95000);

    // The 3000 frames stay under the slack of 7200, so none are skipped although the target is 0.
    writeCounting (95000, 3000); // wraps after 1000 frames
    int taken = 0;
    const auto out = read (3000, &taken);
    EXPECT_EQ (taken, 3000);
    EXPECT_EQ (out, counting (95000, 3000));
}

TEST (JitterRing, EmptyRingReadsSilence)
{
    // Without init there is no room for frames, yet read must still clear the caller's buffer.
    JitterRing ring;
    std::vector<float> out (64, 1.0f);
    EXPECT_EQ (ring.read (out.data(), 32), 0);
    EXPECT_EQ (out, std::vector<float> (64, 0.0f));
    ring.write (out.data(), 32); // ignored before init
    EXPECT_EQ (ring.snapshot().fill, 0);
}

// Run by the ThreadSanitizer stage too. The packet thread writes numbered frames in packets of
// changing length, with lost packets, resets and re-inits among them, and is stopped at random
// points of its work; the audio thread reads blocks all the while, now and then late enough for
// the ring to pile up or overflow. Each stop lasts until the reader has finished reads of its own
// meanwhile: a reader that waited for the writer would hold the stop to its deadline.
TEST (JitterRing, TheReaderNeverWaitsForAStoppedWriter)
{
    // Only reads is shared between the threads. The other fields belong to the writing thread,
    // which runs stop from inside the ring's own work, so they need no lock.
    struct StoppedWriter
    {
        std::atomic<int> reads{ 0 };
        bool stopping = false; // in turns, so that the free writer can outrun the reader
        std::mt19937 random{ 11 };
        // Indexed by the value of WritePoint, so a further point needs a further element.
        std::array<int, 4> stops{};
        int stalled = 0;

        static void stop (void* context, JitterRing::WritePoint point)
        {
            auto& w = *static_cast<StoppedWriter*> (context);

            // startingOver halts each time it is reached; the other points halt about once in
            // eight, and only while stopping is set.
            const bool stops = point == JitterRing::WritePoint::startingOver || (w.stopping && w.random() % 8 == 0);

            // After one stall no more stops are made, so a failure costs a single deadline.
            if (! stops || w.stalled > 0)
                return;

            const int before = w.reads.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

            // Two reads, not one: the first may already have been under way when the count was
            // taken, but the second has to start during the stop.
            while (w.reads.load() < before + 2)
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    ++w.stalled;
                    return;
                }

                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }

            ++w.stops[(std::size_t) point];
        }
    };

    JitterRing ring;
    ring.init (48000.0, 2, 0.5); // 24000 frames: a late reader sees it overflow
    ring.setTarget (1024);
    StoppedWriter writer;
    // Set after the first init, because a stop ends only when the reader makes progress, and the
    // audio thread starts further down.
    ring.setWritePauseForTests (&StoppedWriter::stop, &writer);

    std::atomic<bool> done{ false };
    int outOfOrder = 0, torn = 0;
    float newest = 0.0f;
    std::uint64_t played = 0;

    std::thread audio (
        [&]
        {
            std::vector<float> block (2 * 256);
            std::mt19937 random (5);

            while (! done)
            {
                const int n = ring.read (block.data(), 256);

                for (int i = 0; i < n; ++i)
                {
                    const float left = block[(std::size_t) (2 * i)], right = block[(std::size_t) (2 * i + 1)];

                    if (right != -left)
                        ++torn;

                    // Real frames are numbered from 1, so 0 can only be silence.
                    if (left == 0.0f) // lost packets
                        continue;

                    // Gaps are allowed, as the ring may skip, but a repeated or older frame is
                    // not, even across a reset.
                    if (left <= newest)
                        ++outOfOrder;

                    newest = left;
                    ++played;
                }

                ++writer.reads;

                if (random() % 64 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                else
                    std::this_thread::yield();
            }
        });

    std::mt19937 random (3);
    // 3000 packets of at most 600 frames stay below 1800001, well inside that range.
    int next = 1;              // frame numbers stay exact in a float up to 2^24
    std::uint64_t skipped = 0; // over every start

    for (int packet = 0; packet < 3000; ++packet)
    {
        const int frames = 1 + (int) (random() % 600);
        writer.stopping = packet % 200 < 100;
        ring.write (counting (next, frames).data(), frames);
        next += frames;

        if (packet % 97 == 0)
            ring.writeSilence (1 + (int) (random() % 3000));

        // Starting over clears the counters, so they are added up beforehand.
        if (packet % 701 == 700 || packet % 1103 == 1102)
            skipped += ring.snapshot().counters.skippedFrames;

        if (packet % 701 == 700)
            ring.reset();

        // Packet 1102 changes to 44100 Hz and packet 2205 back to 48000, so the capacity changes
        // while the reader is at work.
        if (packet % 1103 == 1102)
            ring.init (packet % 2 == 0 ? 44100.0 : 48000.0, 2, 0.5);
    }

    done = true;
    // The audio thread writes its tallies without a lock, so they may be read only after this
    // join.
    audio.join();
    skipped += ring.snapshot().counters.skippedFrames;

    EXPECT_EQ (writer.stalled, 0) << "the reader waited for the writer";
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_GT (played, 0u);
    EXPECT_GT (skipped, 0u) << "the ring piled up past its target or overflowed";

    for (const int stops : writer.stops)
        EXPECT_GT (stops, 0) << "every point of the writer's work was stopped at";
}
