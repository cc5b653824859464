// The hand-over of reference audio to the audio thread on its own: when a retired value may be
// freed, and, on two threads (label tsan), that a value is never freed while a block reads it.

#include "sender/references/RetiringPointers.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

using namespace korvid;

namespace
{
/** A value that poisons itself as it is destroyed, so that a read of a freed one is seen. */
struct Payload
{
    explicit Payload (std::uint32_t seedValue) : seed (seedValue) { words.fill (seedValue); }
    ~Payload() { words.fill (0xdeadbeef); }

    bool intact() const noexcept
    {
        for (auto w : words)
            if (w != seed)
                return false;

        return true;
    }

    std::uint32_t seed;
    std::array<std::uint32_t, 64> words {};
};

using Pointers = RetiringPointers<const Payload, 3>;

void readBlocks (Pointers& pointers, int blocks, double nowMs)
{
    for (int b = 0; b < blocks; ++b)
        const auto scope = pointers.read (nowMs);
}
}

TEST (RetiringPointersTest, FreesOnlyWhatNoBlockCanBeReading)
{
    Pointers pointers;
    auto first = std::make_shared<const Payload> (1u);
    std::weak_ptr<const Payload> watched = first;

    // Never read at all: nothing to wait for.
    pointers.publish (0, std::move (first));
    EXPECT_EQ (pointers.get (0)->seed, 1u) << "the message thread sees what it published";
    pointers.publish (0, nullptr);
    pointers.collect (0.0);
    EXPECT_TRUE (watched.expired());

    // Retired after blocks ran: the block that may hold it and two more must finish.
    auto second = std::make_shared<const Payload> (2u);
    watched = second;
    pointers.publish (1, std::move (second));
    readBlocks (pointers, 5, 100.0);
    pointers.publish (1, std::make_shared<const Payload> (3u));

    for (int block = 0; block < 3; ++block)
    {
        pointers.collect (100.0);
        EXPECT_FALSE (watched.expired()) << "after " << block << " more blocks";
        readBlocks (pointers, 1, 100.0);
    }

    pointers.collect (100.0);
    EXPECT_TRUE (watched.expired()) << "three blocks later nothing can hold it";

    // A reader gone quiet for more than a second is idle.
    auto third = std::make_shared<const Payload> (4u);
    watched = third;
    pointers.retire (std::move (third));
    pointers.collect (1100.0);
    EXPECT_FALSE (watched.expired()) << "1000 ms without a read is not yet idle";
    pointers.collect (1100.5);
    EXPECT_TRUE (watched.expired());

    // A block inside its read is never idle, however long it takes.
    auto fourth = std::make_shared<const Payload> (5u);
    watched = fourth;

    {
        const auto scope = pointers.read (2000.0);
        pointers.retire (std::move (fourth));
        pointers.collect (60000.0);
        EXPECT_FALSE (watched.expired());
    }

    pointers.collect (60000.0);
    EXPECT_TRUE (watched.expired());

    pointers.retire (nullptr);
    EXPECT_EQ (pointers.getNumRetired(), 0u) << "nothing is kept for null";
}

TEST (RetiringPointersTest, ABlockNeverReadsAFreedValue)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto millisecondsNow = [start]
    { return std::chrono::duration<double, std::milli> (Clock::now() - start).count(); };

    Pointers pointers;
    std::atomic<bool> running { true };
    std::atomic<int> broken { 0 };
    std::atomic<std::int64_t> blocks { 0 };

    std::thread audioThread (
        [&]
        {
            while (running.load())
            {
                const auto scope = pointers.read (millisecondsNow());

                // Read each value several times over, so that a value freed mid-block is caught.
                for (int pass = 0; pass < 4; ++pass)
                {
                    for (std::size_t index = 0; index < 3; ++index)
                        if (const auto* value = scope[index]; value != nullptr && ! value->intact())
                            ++broken;

                    if (pass == 1 && blocks.load() % 16 == 0)
                        std::this_thread::yield();
                }

                ++blocks;
            }
        });

    std::mt19937 random (3);
    std::uint32_t seed = 1;
    int collectsThatFreed = 0;
    const auto until = Clock::now() + std::chrono::milliseconds (1500);

    while (Clock::now() < until)
    {
        const auto index = (std::size_t) (random() % 3);

        switch (random() % 4)
        {
            case 0:
                pointers.publish (index, nullptr);
                break;
            case 1:
                pointers.retire (std::make_shared<const Payload> (seed++));
                break;
            default:
                pointers.publish (index, std::make_shared<const Payload> (seed++));
                break;
        }

        const auto before = pointers.getNumRetired();
        pointers.collect (millisecondsNow());
        collectsThatFreed += pointers.getNumRetired() < before ? 1 : 0;

        if (random() % 8 == 0)
            std::this_thread::yield();
    }

    running = false;
    audioThread.join();

    EXPECT_EQ (broken.load(), 0);
    EXPECT_GT (blocks.load(), 1000);
    EXPECT_GT (collectsThatFreed, 0) << "values are freed while blocks run, not only at the end";

    pointers.collect (millisecondsNow() + 1001.0);
    EXPECT_EQ (pointers.getNumRetired(), 0u);
}
