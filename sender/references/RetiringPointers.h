#pragma once
// Values the message thread hands to the audio thread, a fixed number side by side, and frees on
// the message thread once no audio block can still be reading the ones it replaced.
//
// The ordering, every operation sequentially consistent: the audio thread marks itself reading
// before it loads any pointer and, after its last use of them, counts a finished step and clears
// the mark; the message thread replaces or clears a pointer before it stamps the old value with the
// step count, and when it collects it reads the mark before the step. So a retired value is freed
// once three more steps have finished (the block that may have been reading it among them), or
// while no block is reading and none has started for more than idleAfterMs (or ever).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvid
{
template <typename T, std::size_t count>
class RetiringPointers
{
public:
    /** A reader that has not read for this long, and is not reading, counts as idle. */
    static constexpr double idleAfterMs = 1000.0;

    RetiringPointers() = default;
    RetiringPointers (const RetiringPointers&) = delete;
    RetiringPointers& operator= (const RetiringPointers&) = delete;

    //==============================================================================
    // Message thread

    /** What the audio thread reads at this index from now on; the value it replaces is retired. */
    void publish (std::size_t index, std::shared_ptr<T> value)
    {
        auto previous = std::move (held[index]);
        held[index] = std::move (value);
        live[index] = held[index].get();
        retire (std::move (previous));
    }

    /** The message thread's own view of what is published at this index. */
    const std::shared_ptr<T>& get (std::size_t index) const noexcept { return held[index]; }

    /** Keeps a value until collect finds that no block can still be reading it. */
    void retire (std::shared_ptr<T> value)
    {
        if (value != nullptr)
            retired.push_back ({ std::move (value), steps.load() + 2 });
    }

    /** Frees what no block can be reading any more. */
    void collect (double nowMs)
    {
        if (retired.empty())
            return;

        const bool reading = inRead.load();
        const auto step = steps.load();
        const bool idle = ! reading && (step == 0 || nowMs - lastReadMs.load() > idleAfterMs);
        std::size_t kept = 0;

        for (auto& entry : retired)
            if (! idle && entry.stamp >= step)
                retired[kept++] = std::move (entry);

        retired.resize (kept);
    }

    /** Retired values not yet freed. */
    std::size_t getNumRetired() const noexcept { return retired.size(); }

    //==============================================================================
    // Audio thread

    /** The audio thread's one way to the pointers: it reads them only while its scope lives. */
    class ReadScope
    {
    public:
        ReadScope (const ReadScope&) = delete;
        ReadScope& operator= (const ReadScope&) = delete;

        ~ReadScope()
        {
            ++owner.steps;
            owner.inRead = false;
        }

        T* operator[] (std::size_t index) const noexcept { return owner.live[index].load(); }

    private:
        friend class RetiringPointers;

        explicit ReadScope (RetiringPointers& pointers) noexcept : owner (pointers) {}

        RetiringPointers& owner;
    };

    /** Enters a read; one at a time, for one audio block. */
    [[nodiscard]] ReadScope read (double nowMs) noexcept
    {
        inRead = true;
        lastReadMs = nowMs;
        return ReadScope (*this);
    }

private:
    struct Retired
    {
        std::shared_ptr<T> value;
        std::uint64_t stamp = 0;
    };

    std::array<std::shared_ptr<T>, count> held {};
    std::array<std::atomic<T*>, count> live {};
    std::vector<Retired> retired;

    std::atomic<bool> inRead { false };
    std::atomic<std::uint64_t> steps { 0 };
    std::atomic<double> lastReadMs { 0.0 };
};
}
