#include "JitterRing.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace korvid
{
void JitterRing::ShortLock::lock() noexcept
{
    for (int spins = 0; flag.test_and_set (std::memory_order_acquire); ++spins)
    {
       #if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
       #endif

        // The holder copies one packet or one block; only a preempted holder keeps us here long.
        if (spins > 4000)
            std::this_thread::yield();
    }
}

void JitterRing::init (double sampleRate, int numChannels, double seconds)
{
    const int newCapacity = std::max (1, (int) (sampleRate * seconds));
    std::vector<float> fresh ((std::size_t) numChannels * (std::size_t) newCapacity, 0.0f);

    {
        const std::lock_guard<ShortLock> sl (lock);
        storage.swap (fresh);
        channels = numChannels;
        capacity = newCapacity;
        slack = (int) (sampleRate * 0.15);
        writePos = readPos = 0;
        prebuffering = true;
        counters = {};
    }

    // The old storage is freed here, outside the lock.
}

void JitterRing::reset()
{
    const std::lock_guard<ShortLock> sl (lock);
    prebuffering = true;
    writePos = readPos = 0;
    counters = {};
}

void JitterRing::write (const float* frames, int count)
{
    append (frames, count, true);
}

void JitterRing::writeSilence (int count)
{
    // In slices, so that the audio thread never waits for more than one packet's worth; what goes
    // beyond the capacity would only be dropped again.
    for (int left = std::min (count, getCapacity()); left > 0; left -= maxSliceFrames)
        append (nullptr, std::min (left, maxSliceFrames), false);
}

void JitterRing::append (const float* frames, int count, bool maySkipAhead)
{
    if (count <= 0)
        return;

    const std::lock_guard<ShortLock> sl (lock);

    if (storage.empty())
        return;

    const int r = std::min (count, capacity);
    const auto held = writePos - readPos;
    const auto targetNow = (std::uint64_t) std::max (0, target.load());

    const auto readBefore = readPos;

    // Exactly the target remains after the write (the condition keeps the target below held + r).
    if (maySkipAhead && ! prebuffering && held + (std::uint64_t) r > targetNow + (std::uint64_t) slack)
        readPos = writePos + (std::uint64_t) r - targetNow;

    if (held + (std::uint64_t) r > (std::uint64_t) capacity)
        readPos = std::max (readPos, writePos + (std::uint64_t) r - (std::uint64_t) capacity);

    counters.skippedFrames += readPos - readBefore;

    const int start = (int) (writePos % (std::uint64_t) capacity);
    const int first = std::min (r, capacity - start);
    float* base = storage.data();
    const auto frameBytes = sizeof (float) * (std::size_t) channels;

    if (frames != nullptr)
    {
        std::memcpy (base + (std::size_t) start * channels, frames, frameBytes * (std::size_t) first);
        std::memcpy (base, frames + (std::size_t) first * channels, frameBytes * (std::size_t) (r - first));
    }
    else
    {
        std::memset (base + (std::size_t) start * channels, 0, frameBytes * (std::size_t) first);
        std::memset (base, 0, frameBytes * (std::size_t) (r - first));
    }

    writePos += (std::uint64_t) r;
}

int JitterRing::read (float* dest, int count)
{
    if (count <= 0)
        return 0;

    int taken = 0;
    int frameFloats = 2;

    {
        const std::lock_guard<ShortLock> sl (lock);
        frameFloats = channels;

        if (! storage.empty())
        {
            const auto held = writePos - readPos;

            if (prebuffering && held >= (std::uint64_t) std::max (0, target.load()))
                prebuffering = false;

            if (! prebuffering)
            {
                taken = (int) std::min<std::uint64_t> ((std::uint64_t) count, held);
                const int start = (int) (readPos % (std::uint64_t) capacity);
                const int first = std::min (taken, capacity - start);
                const float* base = storage.data();
                const auto frameBytes = sizeof (float) * (std::size_t) channels;
                std::memcpy (dest, base + (std::size_t) start * channels, frameBytes * (std::size_t) first);
                std::memcpy (dest + (std::size_t) first * channels, base, frameBytes * (std::size_t) (taken - first));
                readPos += (std::uint64_t) taken;
                counters.underrunFrames += (std::uint64_t) (count - taken);
            }
        }
    }

    std::fill (dest + (std::size_t) taken * frameFloats, dest + (std::size_t) count * frameFloats, 0.0f);
    return taken;
}

int JitterRing::getChannels() const
{
    const std::lock_guard<ShortLock> sl (lock);
    return channels;
}

int JitterRing::getCapacity() const
{
    const std::lock_guard<ShortLock> sl (lock);
    return capacity;
}

int JitterRing::getSlack() const
{
    const std::lock_guard<ShortLock> sl (lock);
    return slack;
}

int JitterRing::getFill() const
{
    const std::lock_guard<ShortLock> sl (lock);
    return (int) (writePos - readPos);
}

JitterRing::Counters JitterRing::getCounters() const
{
    const std::lock_guard<ShortLock> sl (lock);
    return counters;
}

bool JitterRing::isPrebuffering() const
{
    const std::lock_guard<ShortLock> sl (lock);
    return prebuffering;
}
}
