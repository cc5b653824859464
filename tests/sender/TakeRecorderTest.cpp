// The take recorder on its own, with a fake transport and clock: how a take starts and ends, a full
// buffer, the presses that must not lose a take, and (label tsan) appends racing a release.

#include "sender/takes/TakeRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using namespace korvid;

namespace
{
constexpr int blockFrames = 64;
constexpr double blockMs = 1.0;

constexpr std::uint32_t signalPeriod = 1u << 20; // every count exact in a float

float countAt (std::uint32_t n) noexcept
{
    return (float) (n % signalPeriod);
}

/** The audio thread's side: blocks of a counting signal (left n, right -n) on a clock of its own. */
struct FakeAudio
{
    TakeRecorder& recorder;
    double nowMs = 1000.0;
    std::uint32_t next = 1;

    void block (bool playing, int frames = blockFrames)
    {
        std::vector<float> left ((size_t) frames), right ((size_t) frames);

        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) i] = countAt (next);
            right[(size_t) i] = -countAt (next);
            ++next;
        }

        nowMs += blockMs;
        const auto previous = recorder.noteCallback (nowMs);
        recorder.processBlock (left.data(), right.data(), frames, playing, previous, nowMs);
    }

    void blocks (int count, bool playing)
    {
        for (int b = 0; b < count; ++b)
            block (playing);
    }
};

/** Whether take holds consecutive frames of the counting signal, from first on. */
bool countsFrom (const std::vector<float>& take, float first)
{
    for (size_t f = 0; f < take.size() / 2; ++f)
    {
        const auto expected = countAt ((std::uint32_t) first + (std::uint32_t) f);

        if (take[2 * f] != expected || take[2 * f + 1] != -expected)
            return false;
    }

    return true;
}
} // namespace

TEST (TakeRecorder, RecordsFromTheTransportsStartToItsStop)
{
    TakeRecorder recorder;
    FakeAudio audio { recorder };

    // Armed while the transport already plays: the take waits for the next start.
    audio.blocks (2, true);
    ASSERT_TRUE (recorder.arm());
    audio.blocks (2, true);
    EXPECT_TRUE (recorder.isArmed());
    EXPECT_EQ (recorder.getWritePosition(), 0u);

    audio.block (false);
    const auto first = countAt (audio.next);
    audio.blocks (10, true);
    EXPECT_TRUE (recorder.isRecording());
    EXPECT_FALSE (recorder.isArmed());
    EXPECT_EQ (recorder.getWritePosition(), 10u * blockFrames);

    audio.block (false);
    EXPECT_TRUE (recorder.isFinished());
    EXPECT_FALSE (recorder.isRecording());
    audio.blocks (3, true);
    EXPECT_EQ (recorder.getWritePosition(), 10u * blockFrames) << "a finished take takes nothing more";

    const auto take = recorder.takeFinished();
    EXPECT_EQ (take.size(), 2u * 10 * blockFrames);
    EXPECT_TRUE (countsFrom (take, first));
    EXPECT_FALSE (recorder.isBusy());
    EXPECT_EQ (recorder.getCapacity(), 0u) << "the buffer goes with the take";
}

TEST (TakeRecorder, EndsAtAStopRequestOrWhenCallbacksStop)
{
    const struct { const char* name; void (*end) (TakeRecorder&, FakeAudio&); } cases[] = {
        { "stop request", [] (TakeRecorder& r, FakeAudio& a) { r.requestStop(); a.block (true); } },
        { "a block after a gap", [] (TakeRecorder&, FakeAudio& a) { a.nowMs += 1500.0; a.block (true); } },
        { "the tick after a gap", [] (TakeRecorder& r, FakeAudio& a) { r.endIfCallbacksStopped (a.nowMs + 1001.0); } },
    };

    for (const auto& c : cases)
    {
        TakeRecorder recorder;
        FakeAudio audio { recorder };
        ASSERT_TRUE (recorder.arm());
        audio.blocks (5, true);

        // A tick within the second changes nothing.
        recorder.endIfCallbacksStopped (audio.nowMs + 999.0);
        ASSERT_TRUE (recorder.isRecording()) << c.name;

        c.end (recorder, audio);
        EXPECT_TRUE (recorder.isFinished()) << c.name;
        EXPECT_EQ (recorder.getWritePosition(), 5u * blockFrames) << c.name;
    }
}

TEST (TakeRecorder, AFullBufferEndsTheTakeAtTheNextBlock)
{
    TakeRecorder recorder;
    recorder.setRate (10.0); // twelve minutes: 7200 frames
    FakeAudio audio { recorder };
    ASSERT_TRUE (recorder.arm());
    ASSERT_EQ (recorder.getCapacity(), 7200u);

    audio.blocks (7200 / blockFrames + 1, true);
    EXPECT_EQ (recorder.getWritePosition(), 7200u);
    EXPECT_TRUE (recorder.isRecording());
    audio.block (true);
    EXPECT_TRUE (recorder.isFinished());
    EXPECT_TRUE (countsFrom (recorder.takeFinished(), 1.0f));
}

TEST (TakeRecorder, PressesThatWouldLoseATakeAreRefused)
{
    TakeRecorder recorder;
    FakeAudio audio { recorder };
    ASSERT_TRUE (recorder.arm());
    audio.blocks (4, true);

    EXPECT_FALSE (recorder.arm()) << "arming while recording";
    EXPECT_EQ (recorder.getWritePosition(), 4u * blockFrames);

    audio.block (false);
    ASSERT_TRUE (recorder.isFinished());
    EXPECT_FALSE (recorder.arm()) << "arming while the take waits to be written";
    EXPECT_TRUE (recorder.isFinished());
    EXPECT_EQ (recorder.takeFinished().size(), 2u * 4 * blockFrames);

    // Armed twice: still armed, nothing lost; disarmed from recording: idle, nothing kept.
    ASSERT_TRUE (recorder.arm());
    ASSERT_TRUE (recorder.arm());
    audio.blocks (2, true);
    EXPECT_TRUE (recorder.isRecording());
    recorder.disarm();
    EXPECT_FALSE (recorder.isBusy());
    audio.blocks (2, true);
    EXPECT_EQ (recorder.getWritePosition(), 0u);
}

TEST (TakeRecorder, EndingAndReleasingNeverRaceTheAudioThread)
{
    TakeRecorder recorder;
    recorder.setRate (1000.0); // 720000 frames: the buffer fills in a few thousand blocks
    std::atomic<bool> done { false };
    int tornTakes = 0;

    std::thread audioThread ([&]
    {
        FakeAudio audio { recorder };
        bool playing = true;

        for (int b = 0; ! done.load(); ++b)
        {
            // The transport stops now and then, so that armed takes start again.
            playing = b % 97 != 0;
            audio.block (playing);
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        recorder.arm();
        std::this_thread::yield();

        switch (round % 3)
        {
            case 0: recorder.disarm(); break;
            case 1: recorder.endFromOutside(); break;
            default: break;
        }

        if (recorder.isFinished())
        {
            const auto take = recorder.takeFinished();

            if (! take.empty() && ! countsFrom (take, take[0]))
                ++tornTakes;
        }
    }

    done = true;
    audioThread.join();
    EXPECT_EQ (tornTakes, 0) << "a take is one run of the signal, never a torn block";
    recorder.disarm();
    EXPECT_EQ (recorder.getCapacity(), 0u);
}
