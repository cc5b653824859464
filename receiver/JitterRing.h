#pragma once
// The receiver's jitter buffer: interleaved frames between the packet thread (the one writer) and
// the audio thread (the one reader). It holds playback back until a target fill, skips ahead to the
// target when packets pile up, plays silence when it runs dry and drops its oldest frames rather
// than overflow. The reader never waits: see the hand-over below.

#include <atomic>
#include <cstdint>
#include <vector>

namespace korvid
{
/*  The hand-over, as juce::AbstractFifo: frame k lives at slot k mod capacity; the writer alone
    moves writePos, the reader alone moves readPos, each publishing its position with release after
    its copy and reading the other's with acquire. So a copy never meets the other side's copy.

    Two things break that rule, both on the writer's side, and the writer is the one that waits:
    - Dropping the oldest frames when full: the writer raises readPos and, when a read is under
      way, waits for it to end before it overwrites what that read may still be copying. The read
      that finds readPos raised keeps the higher of the two.
    - init and reset, which resize or empty the ring: the writer marks the ring as starting over
      and waits out a read under way; a read that finds the mark plays silence at once and touches
      nothing else.
    The reader flags each read (readerActivity odd while it runs) before it looks at readPos or the
    mark; the writer looks at the flag after it changes either. With both sides sequentially
    consistent, one of them always sees the other.

    The skip-ahead is the reader's own: a read that finds more than target + slack frames of audio
    that arrived while it played starts from the newest target frames. */
class JitterRing
{
public:
    //==============================================================================
    // The writer's side (the packet thread; init and reset on the message thread while no packet
    // thread runs, or on the packet thread)

    /** Sizes the ring for seconds of audio at sampleRate and starts prebuffering; the target stays. */
    void init (double sampleRate, int channels, double seconds);

    /** Empties the ring and starts prebuffering again. */
    void reset();

    /** Appends count frames; when the ring would overflow, its oldest frames go. */
    void write (const float* frames, int count);

    /** Appends count frames of silence in place of lost packets; they never make the reader skip. */
    void writeSilence (int count);

    //==============================================================================
    // The reader's side (the audio thread); wait-free

    /** Fills count frames of dest: taken from the ring once prebuffering is over, zeros for the
        rest. Returns the frames taken. */
    int read (float* dest, int count) noexcept;

    //==============================================================================
    // Any thread

    /** The fill at which playback starts and to which a skip-ahead returns. */
    void setTarget (int frames) noexcept { target.store (frames, std::memory_order_relaxed); }
    int getTarget() const noexcept { return target.load (std::memory_order_relaxed); }

    /** What the ring has had to do to the audio since the last init or reset. */
    struct Counters
    {
        std::uint64_t skippedFrames = 0;  // thrown away by a skip-ahead or an overflow
        std::uint64_t underrunFrames = 0; // zeros read while playing, for want of frames
    };

    /** The ring at a glance, field by field: exact on the writer's thread between its calls; from
        another thread the fill and the counters may be a step behind either side. */
    struct Snapshot
    {
        int channels = 2;
        int capacity = 0;
        int slack = 0;
        int fill = 0;
        bool prebuffering = true;
        Counters counters;
    };

    Snapshot snapshot() const noexcept;

    //==============================================================================
    /** Tests only: where the writer may be stopped, to show that the reader never waits for it. */
    enum class WritePoint
    {
        beforeDrop,    // about to drop the oldest frames, or not
        midCopy,       // between the two halves of a copy into the ring
        beforePublish, // the frames are in, writePos not yet moved
        startingOver   // inside init or reset, with the ring marked
    };

    using WritePause = void (*) (void* context, WritePoint point);
    void setWritePauseForTests (WritePause pause, void* context) noexcept;

private:
    void append (const float* frames, int count, bool audio);
    /** Inside the starting-over mark: no frames, prebuffering, counters at 0; the storage stays. */
    void empty() noexcept;
    void copyIn (const float* frames, std::uint64_t from, int count);
    int takeFrames (float* dest, int count) noexcept;
    /** The writer's: returns once no read that began before this call is still running. */
    void waitForReader() const noexcept;
    void pauseAt (WritePoint point) const;

    class StartingOver;

    std::vector<float> storage;
    std::atomic<int> channels{ 2 };
    std::atomic<int> capacity{ 0 };
    std::atomic<int> slack{ 7200 };
    std::atomic<int> target{ 12000 };

    std::atomic<std::uint64_t> writePos{ 0 }; // the writer's
    std::atomic<std::uint64_t> audioEnd{ 0 }; // the writer's: writePos after its last audio (not silence)
    std::atomic<std::uint64_t> readPos{ 0 };  // the reader's; the writer raises it only to drop
    std::atomic<bool> prebuffering{ true };   // the reader ends it; init and reset start it
    std::uint64_t audioSeen = 0;              // the reader's: audioEnd at its last read

    std::atomic<std::uint32_t> readerActivity{ 0 }; // odd while a read runs
    std::atomic<bool> startingOver{ false };

    std::atomic<std::uint64_t> skippedByReader{ 0 }, droppedByWriter{ 0 }, underrunFrames{ 0 };

    WritePause writePause = nullptr;
    void* writePauseContext = nullptr;
};
}
