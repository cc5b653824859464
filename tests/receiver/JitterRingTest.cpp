#include "receiver/JitterRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using korvid::JitterRing;

namespace
{
/** Frames whose left sample counts up from start and whose right sample is its negation. */
std::vector<float> counting (int start, int frames)
{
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
    EXPECT_EQ (ring.getCapacity(), 96000);
    EXPECT_EQ (ring.getSlack(), 7200);
    EXPECT_EQ (ring.getTarget(), 12000);
    EXPECT_TRUE (ring.isPrebuffering());
}

TEST_F (Ring48k, SilentUntilTheTargetThenServesWholeRequests)
{
    int taken = -1;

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
    EXPECT_FALSE (ring.isPrebuffering());
}

TEST_F (Ring48k, PilingUpSkipsAheadToExactlyTheTarget)
{
    writeCounting (0, 12000);
    read (512); // playing now, 11488 held

    int next = 12000;

    while (ring.getFill() + 128 <= 12000 + 7200)
    {
        writeCounting (next, 128);
        next += 128;
    }

    writeCounting (next, 128); // passes target + slack
    next += 128;
    EXPECT_EQ (ring.getFill(), 12000);

    // What plays next is the newest 12000 frames, in order.
    int taken = 0;
    const auto out = read (4, &taken);
    EXPECT_EQ (out, counting (next - 12000, 4));
}

TEST_F (Ring48k, ShortReadZeroFillsAndKeepsPlaying)
{
    ring.setTarget (256);
    writeCounting (0, 300);

    int taken = 0;
    auto out = read (512, &taken);
    EXPECT_EQ (taken, 300);
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 600), counting (0, 300));
    EXPECT_EQ (std::vector<float> (out.begin() + 600, out.end()), std::vector<float> (424, 0.0f));

    out = read (512, &taken);
    EXPECT_EQ (taken, 0);
    EXPECT_EQ (out, std::vector<float> (1024, 0.0f));
    EXPECT_FALSE (ring.isPrebuffering()) << "a dry ring plays on as soon as frames come";

    writeCounting (300, 10);
    out = read (10, &taken);
    EXPECT_EQ (taken, 10);
    EXPECT_EQ (out, counting (300, 10));
}

TEST_F (Ring48k, OversizeWriteKeepsTheFirstCapacityFramesAndDropsTheOldest)
{
    ring.setTarget (0);
    writeCounting (0, 1000);
    writeCounting (1000, 100000); // only its first 96000 frames are taken

    EXPECT_EQ (ring.getFill(), 96000);
    const auto out = read (2);
    EXPECT_EQ (out, counting (1000, 2)) << "the 1000 older frames were dropped";
}

TEST_F (Ring48k, SilenceForLostPacketsNeverSkipsAhead)
{
    writeCounting (0, 12000);
    read (1); // playing

    ring.writeSilence (20000);
    EXPECT_EQ (ring.getFill(), 11999 + 20000);

    const auto out = read (11999 + 1);
    EXPECT_EQ (out[2 * 11999], 0.0f);
    EXPECT_EQ (out[2 * 11998], 11999.0f);
}

TEST_F (Ring48k, SilenceLongerThanTheRingFillsItAndNoMore)
{
    ring.setTarget (0);
    writeCounting (0, 1000);
    ring.writeSilence (2000 * 128 + 5);

    EXPECT_EQ (ring.getFill(), 96000);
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

    auto counters = ring.getCounters();
    EXPECT_EQ (counters.underrunFrames, 500u);
    EXPECT_EQ (counters.skippedFrames, 8000u);

    ring.reset();
    counters = ring.getCounters();
    EXPECT_EQ (counters.underrunFrames + counters.skippedFrames, 0u);
}

TEST_F (Ring48k, TargetSurvivesInitAndResetStartsOver)
{
    ring.setTarget (3072);
    ring.init (44100.0, 2, 2.0);
    EXPECT_EQ (ring.getTarget(), 3072);
    EXPECT_EQ (ring.getCapacity(), 88200);
    EXPECT_EQ (ring.getSlack(), 6615);

    writeCounting (0, 3072);
    int taken = 0;
    read (1, &taken);
    EXPECT_EQ (taken, 1);

    ring.reset();
    EXPECT_TRUE (ring.isPrebuffering());
    EXPECT_EQ (ring.getFill(), 0);
}

TEST_F (Ring48k, CopiesAcrossTheWrap)
{
    ring.setTarget (0);
    writeCounting (0, 95000);
    read (95000);

    writeCounting (95000, 3000); // wraps after 1000 frames
    int taken = 0;
    const auto out = read (3000, &taken);
    EXPECT_EQ (taken, 3000);
    EXPECT_EQ (out, counting (95000, 3000));
}

TEST (JitterRing, EmptyRingReadsSilence)
{
    JitterRing ring;
    std::vector<float> out (64, 1.0f);
    EXPECT_EQ (ring.read (out.data(), 32), 0);
    EXPECT_EQ (out, std::vector<float> (64, 0.0f));
    ring.write (out.data(), 32); // ignored before init
    EXPECT_EQ (ring.getFill(), 0);
}

// Run by the ThreadSanitizer stage too: a packet thread writing 128-frame packets against an audio
// thread reading 512-frame blocks, with re-inits and resets from a third thread.
TEST (JitterRing, PacketThreadAgainstAudioThread)
{
    JitterRing ring;
    ring.init (48000.0, 2, 2.0);
    ring.setTarget (2048);
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        std::vector<float> block (1024);

        while (! done)
        {
            const int n = ring.read (block.data(), 512);

            // Frames come out whole: the right sample always mirrors the left one.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (block[(size_t) (2 * i + 1)], -block[(size_t) (2 * i)]);

            std::this_thread::yield();
        }
    });

    std::thread control ([&] {
        for (int i = 0; i < 20 && ! done; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            if (i % 2 == 0)
                ring.reset();
            else
                ring.init (i % 4 == 1 ? 44100.0 : 48000.0, 2, 2.0);
        }
    });

    for (int packet = 0; packet < 20000; ++packet)
    {
        ring.write (counting (packet * 128, 128).data(), 128);

        if (packet % 97 == 0)
            ring.writeSilence (128);
    }

    done = true;
    audio.join();
    control.join();
}
