/*
 * Tests the path of talkback audio from arriving packets to the blocks that the audio side reads.
 * receive resamples a packet to the rate given to prepare and queues it in a FIFO, and read hands
 * out blocks once enough is buffered for the pre-roll. The tests compare what comes out with what
 * went in, sample by sample, at packet borders, when the FIFO runs dry or full, and after a
 * discard. Activity is judged by a clock, apart from how much is still queued.
 */
#include "transport/TalkbackReceiver.h"

#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvid;
using korvid::test::ManualClock;

namespace
{
// Two tones with no simple ratio between them, so that a slipped or repeated sample changes the
// result. The peak stays within 0.75.
std::vector<float> speech (int n, double rate)
{
    std::vector<float> s ((std::size_t) n);

    for (int i = 0; i < n; ++i)
        s[(std::size_t) i] = 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * i / rate)
                             + 0.25f * (float) std::sin (2.0 * 3.14159265358979 * 1234.5 * i / rate);

    return s;
}

/** Everything the receiver has buffered, read in one go once the pre-roll is passed. */
std::vector<float> drain (TalkbackReceiver& r)
{
    std::vector<float> all, block (64);

    while (r.read (block.data(), (int) block.size()))
        all.insert (all.end(), block.begin(), block.end());

    // The last block is padded with zeros, which are cut off here. Input that really ends in zeros
    // would come out short, so the tests feed signals that do not.
    while (! all.empty() && all.back() == 0.0f)
        all.pop_back();

    return all;
}
}

TEST (TalkbackReceiver, ResamplesAcrossPacketBordersAsOneSignal)
{
    const auto input = speech (44100 / 4, 44100.0);

    TalkbackReceiver whole, packets;
    whole.prepare (48000.0);
    packets.prepare (48000.0);
    whole.receive (input.data(), (int) input.size(), 44100.0);

    for (std::size_t start = 0; start < input.size();)
    {
        // The sizes run 256, 97, 97 and repeat, since 450 is a multiple of 3. Borders thus fall at
        // uneven places, and the resampler must carry its position and last sample across them.
        const auto n = std::min<std::size_t> (start % 3 == 0 ? 256 : 97, input.size() - start);
        packets.receive (input.data() + start, (int) n, 44100.0);
        start += n;
    }

    const auto a = drain (whole), b = drain (packets);
    // 11025 input samples at 44100 Hz become about 12000 at 48000 Hz.
    ASSERT_NEAR ((double) a.size(), 11025.0 * 48000.0 / 44100.0, 2.0) << "0.91875 input samples a step";
    ASSERT_EQ (a.size(), b.size());

    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1e-5f) << "sample " << i;

    // And it is the linear interpolation of the input.
    for (std::size_t i = 0; i < a.size(); i += 101)
    {
        // Output 101 lies at input position 92.79375, so it is sample 92 plus 0.79375 of the step
        // to sample 93.
        const double p = (double) i * 44100.0 / 48000.0;
        const auto k = (std::size_t) p;
        const double expected = (double) input[k] + double (input[k + 1] - input[k]) * (p - (double) k);
        ASSERT_NEAR ((double) a[i], expected, 1e-4) << "sample " << i;
    }
}

TEST (TalkbackReceiver, RatesWithinOneHertzAndZeroPassUnchanged)
{
    const auto input = speech (4000, 48000.0);

    // The first two rates are off by 0.4 and 0.8 Hz. Zero and negative rates are taken as the
    // receiver's own rate, so the samples must come out bit for bit.
    for (const double rate : { 48000.4, 47999.2, 48000.0, 0.0, -5.0 })
    {
        TalkbackReceiver r;
        r.prepare (48000.0);
        r.receive (input.data(), (int) input.size(), rate);
        const auto out = drain (r);
        ASSERT_EQ (out.size(), input.size()) << rate;
        EXPECT_EQ (out, std::vector<float> (input.begin(), input.begin() + (long) out.size())) << rate;
    }
}

TEST (TalkbackReceiver, PlaysOnceFortyMillisecondsWaitAndAgainAfterRunningDry)
{
    TalkbackReceiver r;
    r.prepare (48000.0); // pre-roll: 1920 samples
    std::vector<float> out (256);
    const std::vector<float> talk (1000, 0.5f);

    r.receive (talk.data(), 1000, 48000.0);
    EXPECT_FALSE (r.read (out.data(), 256)) << "a short packet waits for more";
    EXPECT_EQ (out, std::vector<float> (256, 0.0f));

    // Now 2000 samples are queued, past the 1920 of the pre-roll.
    r.receive (talk.data(), 1000, 48000.0);
    int played = 0;
    std::vector<float> last;

    // A failed read overwrites out with zeros, so the last good block is copied aside. Seven
    // blocks use 1792 samples, and the eighth holds the remaining 208 at indexes 0 to 207.
    for (; r.read (out.data(), 256); played += 256)
        last = out;

    EXPECT_EQ (played, 2048) << "2000 samples, the last block padded with zeros";
    ASSERT_EQ (last.size(), 256u);
    EXPECT_EQ (last[207], 0.5f);
    EXPECT_EQ (last[208], 0.0f);

    r.receive (talk.data(), 1000, 48000.0);
    EXPECT_FALSE (r.read (out.data(), 256)) << "a dry FIFO restarts the pre-roll";

    // A block longer than the pre-roll needs a whole block buffered.
    TalkbackReceiver big;
    big.prepare (48000.0);
    std::vector<float> block (4096);
    big.receive (talk.data(), 1000, 48000.0);
    big.receive (talk.data(), 1000, 48000.0);
    // 2000 samples would pass the 1920 of the pre-roll, but not fill a block of 4096; after three
    // more packets there are 5000.
    EXPECT_FALSE (big.read (block.data(), 4096));
    big.receive (talk.data(), 1000, 48000.0);
    big.receive (talk.data(), 1000, 48000.0);
    big.receive (talk.data(), 1000, 48000.0);
    EXPECT_TRUE (big.read (block.data(), 4096));
}

TEST (TalkbackReceiver, IsActiveForAQuarterSecondAfterTheLastPacket)
{
    ManualClock clock;
    TalkbackReceiver r (clock);
    r.prepare (48000.0);
    const std::vector<float> talk (4000, 0.1f);

    EXPECT_FALSE (r.isActive()) << "nothing has arrived";
    r.receive (talk.data(), 4000, 48000.0);
    EXPECT_TRUE (r.isActive());

    clock.advance (249.0);
    EXPECT_TRUE (r.isActive());
    // Exactly 250 ms after the packet already counts as inactive.
    clock.advance (1.0);
    EXPECT_FALSE (r.isActive()) << "even with talkback still buffered";

    std::vector<float> out (512);
    EXPECT_TRUE (r.read (out.data(), 512));
}

TEST (TalkbackReceiver, IgnoresTalkbackBeforePrepareAndDropsWhatDoesNotFit)
{
    TalkbackReceiver r;
    const std::vector<float> talk (3000, 0.3f);
    r.receive (talk.data(), 3000, 48000.0);
    // A packet that comes before prepare does not count as activity either.
    EXPECT_FALSE (r.isActive());
    // Starts at 1 to show that a failed read writes silence instead of leaving the block alone.
    std::vector<float> out (64, 1.0f);
    EXPECT_FALSE (r.read (out.data(), 64));
    EXPECT_EQ (out, std::vector<float> (64, 0.0f));

    r.prepare (48000.0); // 48000 samples of room
    for (int i = 0; i < 20; ++i)
        r.receive (talk.data(), 3000, 48000.0);

    // 60000 samples were offered and one second is kept, the room when no length is given.
    EXPECT_EQ (drain (r).size(), 48000u);

    TalkbackReceiver twoSeconds (korvid::steadyClock(), 2.0);
    twoSeconds.prepare (48000.0);

    // 120000 samples are offered to a FIFO with room for 96000.
    for (int i = 0; i < 40; ++i)
        twoSeconds.receive (talk.data(), 3000, 48000.0);

    EXPECT_EQ (drain (twoSeconds).size(), 96000u);
}

TEST (TalkbackReceiver, TheAudioThreadDropsWhatWasQueuedBeforeADiscard)
{
    TalkbackReceiver r;
    r.prepare (48000.0);
    // fresh has to exceed the 1920 of the pre-roll by itself, as the discarded samples must not
    // count towards it.
    const std::vector<float> old (4000, 0.5f), fresh (2000, 0.25f);
    r.receive (old.data(), 4000, 48000.0);
    std::vector<float> out (512);
    ASSERT_TRUE (r.read (out.data(), 512)); // playing

    // 3488 old samples are still queued here. Old and fresh ones then sit in the FIFO together
    // until the next read, which has to skip just the old.
    r.discardQueued();
    r.receive (fresh.data(), 2000, 48000.0); // before the audio thread has read again

    const auto rest = drain (r);
    EXPECT_EQ (rest, fresh) << "the pre-roll starts over, and only what came after the discard plays";
}

TEST (TalkbackReceiver, AFullFifoStopsTheResamplingAndKeepsThePhase)
{
    TalkbackReceiver r;
    r.prepare (48000.0);

    // A packet at the lowest rate makes six outputs an input sample; an absurdly low one would make
    // millions. Once the FIFO is full the rest is not worked out at all.
    const std::vector<float> talk (4096, 0.25f);
    // This packet makes 24576 samples. The next would make 48 million for each input sample, but
    // stops after the 23424 that still fit.
    r.receive (talk.data(), 4096, 8000.0);
    r.receive (talk.data(), 4096, 1.0e-3);
    r.receive (talk.data(), 4096, 8000.0);

    const auto out = drain (r);
    EXPECT_EQ (out.size(), 48000u);

    // The input is constant, so interpolating between any two of its samples gives 0.25 at any
    // rate; another value would mean that the phase or the carried sample was lost.
    for (const float v : out)
        ASSERT_FLOAT_EQ (v, 0.25f);
}
