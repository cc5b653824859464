/*
 * Checks a stereo ring buffer that takes blocks of any length as separate left and right channels
 * and gives them back as interleaved packets of a fixed size. prepare() sets the capacity from the
 * sample rate and comes before the first push or read. The frames carry their own running number,
 * so one that is lost, repeated or out of order shows as a wrong value, first on one thread across
 * the wrap, then with a writer and a reader on two.
 */
#include "sender/engine/StreamFifo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using korvid::StreamFifo;

TEST (StreamFifo, SizeFollowsTheRate)
{
    // One second of frames, held between 4096 and 768000: 2000 Hz is raised to 4096, 1e12 is cut
    // to 768000, and NaN and infinity fall back to the minimum.
    const struct { double rate; int frames; } cases[] = {
        { 48000.0, 48000 }, { 96000.0, 96000 }, { 4096.0, 4096 }, { 2000.0, 4096 }, { 0.0, 4096 },
        { -1.0, 4096 }, { std::numeric_limits<double>::quiet_NaN(), 4096 },
        { std::numeric_limits<double>::infinity(), 4096 }, { 1.0e12, 768000 },
    };

    for (const auto& c : cases)
    {
        StreamFifo fifo;
        fifo.prepare (c.rate);
        EXPECT_EQ (fifo.getCapacityFrames(), c.frames) << c.rate;
        EXPECT_EQ (fifo.getNumReady(), 0);
    }
}

TEST (StreamFifo, ReaderGetsEveryFrameInOrderAcrossTheWrap)
{
    StreamFifo fifo;
    fifo.prepare (4096);

    std::vector<float> left (1000), right (1000), packet (2 * 128);
    int written = 0, readFrames = 0;

    for (int round = 0; round < 40; ++round)
    {
        for (int i = 0; i < 1000; ++i)
        {
            left[(size_t) i] = (float) (written + i);
            right[(size_t) i] = -(float) (written + i);
        }

        // Fits whole, since at most 127 frames are left from the round before. The 40000 frames in
        // all go round the 4096-frame ring more than nine times.
        ASSERT_EQ (fifo.push (left.data(), right.data(), 1000), 1000);
        written += 1000;

        while (fifo.read (packet.data(), 128))
        {
            for (int f = 0; f < 128; ++f)
            {
                ASSERT_EQ (packet[(size_t) (2 * f)], (float) readFrames);
                ASSERT_EQ (packet[(size_t) (2 * f + 1)], -(float) readFrames);
                ++readFrames;
            }
        }
    }

    EXPECT_EQ (written - readFrames, fifo.getNumReady());
    EXPECT_LT (fifo.getNumReady(), 128);
}

TEST (StreamFifo, ConcurrentWriterAndReaderLoseNothing)
{
    StreamFifo fifo;
    fifo.prepare (48000);
    constexpr int total = 480000;

    std::thread reader ([&] {
        std::vector<float> packet (256);
        int expected = 0;

        while (expected < total - total % 128)
        {
            if (! fifo.read (packet.data(), 128))
            {
                std::this_thread::yield();
                continue;
            }

            for (int f = 0; f < 128; ++f, ++expected)
                if (packet[(size_t) (2 * f)] != (float) expected)
                    FAIL() << "frame " << expected;
        }
    });

    std::vector<float> block (480);

    for (int start = 0; start < total;)
    {
        for (int i = 0; i < 480; ++i)
            block[(size_t) i] = (float) (start + i);

        // Only whole blocks are pushed here, so that nothing is dropped.
        if (fifo.getCapacityFrames() - 1 - fifo.getNumReady() >= 480)
        {
            // One frame of the capacity stays unused, hence the - 1 above. This thread alone
            // writes, so the room it saw can only grow before the push.
            ASSERT_EQ (fifo.push (block.data(), block.data(), 480), 480);
            start += 480;
        }
        else
        {
            std::this_thread::yield();
        }
    }

    reader.join();
}
