#include "JitterRing.h"

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace korvid
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;
constexpr auto release = std::memory_order_release;
constexpr auto sequential = std::memory_order_seq_cst;

/** A counter that only one thread moves: no read-modify-write needed. */
void addTo (std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept
{
    counter.store (counter.load (relaxed) + amount, relaxed);
}
}

/** The writer's mark over init and reset: reads that begin meanwhile play silence, and the one
    under way, if any, has ended before the ring changes. */
class JitterRing::StartingOver
{
public:
    explicit StartingOver (JitterRing& r) : ring (r)
    {
        ring.startingOver.store (true, sequential);
        ring.waitForReader();
        ring.pauseAt (WritePoint::startingOver);
    }

    ~StartingOver() { ring.startingOver.store (false, release); }

private:
    JitterRing& ring;
};

void JitterRing::init (double sampleRate, int numChannels, double seconds)
{
    const int newCapacity = std::max (1, (int) (sampleRate * seconds));
    std::vector<float> fresh ((std::size_t) numChannels * (std::size_t) newCapacity, 0.0f);

    {
        const StartingOver mark (*this);
        storage.swap (fresh);
        channels.store (numChannels, relaxed);
        capacity.store (newCapacity, relaxed);
        slack.store ((int) (sampleRate * 0.15), relaxed);
        empty();
    }

    // The old storage is freed here, once no read can be copying from it.
}

void JitterRing::reset()
{
    const StartingOver mark (*this);
    empty();
}

void JitterRing::empty() noexcept
{
    writePos.store (0, relaxed);
    audioEnd.store (0, relaxed);
    readPos.store (0, relaxed);
    prebuffering.store (true, relaxed);
    skippedByReader.store (0, relaxed);
    droppedByWriter.store (0, relaxed);
    underrunFrames.store (0, relaxed);
}

void JitterRing::write (const float* frames, int count)
{
    append (frames, count, true);
}

void JitterRing::writeSilence (int count)
{
    append (nullptr, count, false);
}

void JitterRing::append (const float* frames, int count, bool audio)
{
    const int slots = capacity.load (relaxed);

    if (count <= 0 || slots == 0)
        return;

    const int r = std::min (count, slots); // more than the ring holds would only be dropped again
    const auto written = writePos.load (relaxed);
    const auto end = written + (std::uint64_t) r;

    pauseAt (WritePoint::beforeDrop);

    // Full: the oldest frames go, and a read still copying them ends before they are overwritten.
    if (end > (std::uint64_t) slots)
    {
        const auto keepFrom = end - (std::uint64_t) slots;
        auto oldest = readPos.load (sequential);

        while (oldest < keepFrom)
        {
            if (readPos.compare_exchange_weak (oldest, keepFrom, sequential))
            {
                addTo (droppedByWriter, keepFrom - oldest);
                waitForReader();
                break;
            }
        }
    }

    copyIn (frames, written, r);
    pauseAt (WritePoint::beforePublish);
    writePos.store (end, release);

    if (audio)
        audioEnd.store (end, release);
}

void JitterRing::copyIn (const float* frames, std::uint64_t from, int count)
{
    const int slots = capacity.load (relaxed);
    const int frameFloats = channels.load (relaxed);
    const int start = (int) (from % (std::uint64_t) slots);
    const int first = std::min (count, slots - start);
    const auto frameBytes = sizeof (float) * (std::size_t) frameFloats;
    float* base = storage.data();

    if (frames != nullptr)
    {
        std::memcpy (base + (std::size_t) start * frameFloats, frames, frameBytes * (std::size_t) first);
        pauseAt (WritePoint::midCopy);
        std::memcpy (base, frames + (std::size_t) first * frameFloats, frameBytes * (std::size_t) (count - first));
    }
    else
    {
        std::memset (base + (std::size_t) start * frameFloats, 0, frameBytes * (std::size_t) first);
        pauseAt (WritePoint::midCopy);
        std::memset (base, 0, frameBytes * (std::size_t) (count - first));
    }
}

int JitterRing::read (float* dest, int count) noexcept
{
    if (count <= 0)
        return 0;

    const auto activity = readerActivity.load (relaxed);
    readerActivity.store (activity + 1, sequential);
    const int taken = takeFrames (dest, count);
    readerActivity.store (activity + 2, release);

    const auto frameFloats = (std::size_t) channels.load (relaxed);
    std::fill (dest + (std::size_t) taken * frameFloats, dest + (std::size_t) count * frameFloats, 0.0f);
    return taken;
}

int JitterRing::takeFrames (float* dest, int count) noexcept
{
    if (startingOver.load (sequential))
        return 0; // emptied or resized right now: silence is what it holds

    const int slots = capacity.load (relaxed);

    if (slots == 0)
        return 0;

    // In this order, so that neither the oldest frame nor the end of the audio seen lies beyond
    // the frames seen: the writer publishes each position before it moves the next.
    const auto oldest = readPos.load (sequential);
    const auto audio = audioEnd.load (acquire);
    const auto written = writePos.load (acquire);
    const auto targetFrames = (std::uint64_t) std::max (0, target.load (relaxed));
    auto start = oldest;

    if (prebuffering.load (relaxed))
    {
        if (written - start < targetFrames)
            return 0;

        prebuffering.store (false, relaxed);
        audioSeen = audio; // what piled up while it prebuffered plays from its start
    }
    else if (audio != audioSeen)
    {
        audioSeen = audio;

        if (audio > start && audio - start > targetFrames + (std::uint64_t) slack.load (relaxed))
        {
            addTo (skippedByReader, audio - targetFrames - start);
            start = audio - targetFrames;
        }
    }

    const int taken = (int) std::min<std::uint64_t> ((std::uint64_t) count, written - start);
    const int frameFloats = channels.load (relaxed);
    const int from = (int) (start % (std::uint64_t) slots);
    const int first = std::min (taken, slots - from);
    const auto frameBytes = sizeof (float) * (std::size_t) frameFloats;
    const float* base = storage.data();
    std::memcpy (dest, base + (std::size_t) from * frameFloats, frameBytes * (std::size_t) first);
    std::memcpy (dest + (std::size_t) first * frameFloats, base, frameBytes * (std::size_t) (taken - first));

    addTo (underrunFrames, (std::uint64_t) (count - taken));

    // The writer may have dropped the oldest frames meanwhile; it waits for this read before it
    // overwrites them, and moves readPos no further until then.
    const auto next = start + (std::uint64_t) taken;
    auto current = oldest;

    if (! readPos.compare_exchange_strong (current, next, release, relaxed) && current < next)
        readPos.store (next, release);

    return taken;
}

void JitterRing::waitForReader() const noexcept
{
    const auto seen = readerActivity.load (sequential);

    if ((seen & 1u) == 0)
        return;

    // A read copies one block at most: only a preempted audio thread keeps the writer here long.
    for (int spins = 0; readerActivity.load (acquire) == seen; ++spins)
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif

        if (spins > 64)
            std::this_thread::yield();
    }
}

JitterRing::Snapshot JitterRing::snapshot() const noexcept
{
    Snapshot s;
    s.channels = channels.load (relaxed);
    s.capacity = capacity.load (relaxed);
    s.slack = slack.load (relaxed);
    s.prebuffering = prebuffering.load (relaxed);

    // readPos first: it never passes the writePos read after it, but for a start over in between.
    const auto oldest = readPos.load (sequential);
    const auto written = writePos.load (acquire);
    s.fill = written >= oldest ? (int) (written - oldest) : 0;

    s.counters.skippedFrames = skippedByReader.load (relaxed) + droppedByWriter.load (relaxed);
    s.counters.underrunFrames = underrunFrames.load (relaxed);
    return s;
}

void JitterRing::setWritePauseForTests (WritePause pause, void* context) noexcept
{
    writePause = pause;
    writePauseContext = context;
}

void JitterRing::pauseAt (WritePoint point) const
{
    if (writePause != nullptr)
        writePause (writePauseContext, point);
}
}
