#pragma once
// The receiver's jitter buffer: interleaved frames between the packet thread and the audio thread.
// It holds playback back until a target fill, skips ahead to the target when packets pile up,
// plays silence when it runs dry and drops its oldest frames rather than overflow. Its counters and
// copies sit under one short spin lock, held for one packet or one block at the most; only init
// allocates, and never under the lock.

#include <atomic>
#include <cstdint>
#include <vector>

namespace korvid
{
class JitterRing
{
public:
    /** Sizes the ring for seconds of audio at sampleRate and starts prebuffering; the target stays. */
    void init (double sampleRate, int channels, double seconds);

    /** Empties the ring and starts prebuffering again. */
    void reset();

    /** Appends count frames, skipping ahead when playing and the fill would pass target + slack. */
    void write (const float* frames, int count);

    /** Appends count frames of silence in place of lost packets (never skips ahead). */
    void writeSilence (int count);

    /** The most frames one write copies under the lock; silence goes in slices of it. */
    static constexpr int maxSliceFrames = 8192;

    /** Fills count frames of dest: taken from the ring once prebuffering is over, zeros for the
        rest. Returns the frames taken. */
    int read (float* dest, int count);

    /** The fill at which playback starts and to which a skip-ahead returns. */
    void setTarget (int frames) noexcept { target.store (frames); }
    int getTarget() const noexcept { return target.load(); }

    int getChannels() const;
    int getCapacity() const;
    int getSlack() const;
    int getFill() const;
    bool isPrebuffering() const;

    /** What the ring has had to do to the audio since the last init or reset. */
    struct Counters
    {
        std::uint64_t skippedFrames = 0;  // thrown away by a skip-ahead or an overflow
        std::uint64_t underrunFrames = 0; // zeros read while playing, for want of frames
    };

    Counters getCounters() const;

private:
    class ShortLock
    {
    public:
        void lock() noexcept;
        void unlock() noexcept { flag.clear (std::memory_order_release); }

    private:
        std::atomic_flag flag = ATOMIC_FLAG_INIT;
    };

    void append (const float* frames, int count, bool maySkipAhead);

    mutable ShortLock lock;
    std::vector<float> storage;
    std::uint64_t writePos = 0, readPos = 0;
    std::atomic<int> target { 12000 };
    int channels = 2;
    int capacity = 0;
    int slack = 7200;
    bool prebuffering = true;
    Counters counters;
};
}
