// The reference engine's sync search around the pure search: the audio thread's capture of the
// host's output, the attempts that poll starts on the pool thread, and the results it installs.

#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
constexpr double captureSeconds = 17.0;
constexpr double searchedSeconds = 16.0;
constexpr double endedCaptureSeconds = 2.0;
// A search that failed on this much capture had all it could get.
constexpr double fullCaptureSeconds = 15.99;
constexpr int lastAttempt = 2;
}

void ReferenceEngine::prepareCapture()
{
    captureCapacity = sampleRate > 0.0 ? (int) std::lround (captureSeconds * sampleRate) : 0;
    capture.reset (captureCapacity > 0 ? new std::atomic<float>[(size_t) captureCapacity]() : nullptr);
    audio.captureCount = 0;
    audio.captureStart = 0;
    audio.restartCaptureOnNextPlay = true;
    captureEpoch += 2; // stays even: no restart under way
    captureCount = 0;
    captureStart = 0;
    captureRestarted = false;
}

//==============================================================================
// Audio thread

void ReferenceEngine::restartCapture (std::int64_t start, bool ended) noexcept
{
    audio.captureCount = 0;
    audio.captureStart = start;

    if (ended)
        captureRestarted = true;

    // Odd while the restart is under way, before index 0 is written again: a copy that reads
    // anything written from here on sees the epoch move.
    captureEpoch.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
}

void ReferenceEngine::captureForSync (const float* left, const float* right, int numSamples,
                                      const EnginePlayState& play) noexcept
{
    auto& a = audio;

    if (capture == nullptr)
        return;

    const bool timed = play.playing && play.hasTime;
    bool restarted = false;

    if (! timed && a.captureCount > 0)
    {
        restartCapture (a.captureStart, true);
        restarted = true;
    }
    else if (timed && (! a.continuous || a.restartCaptureOnNextPlay))
    {
        restartCapture (play.timeInSamples, ! a.continuous);
        restarted = true;
    }

    if (timed)
    {
        a.restartCaptureOnNextPlay = false;
        const int n = std::min (numSamples, captureCapacity - a.captureCount);
        auto* to = capture.get() + a.captureCount;

        for (int i = 0; i < n; ++i)
        {
            const float mono = (left[i] + right[i]) * 0.5f;
            to[i].store (std::isfinite (mono) ? mono : 0.0f, std::memory_order_relaxed);
        }

        if (n > 0)
        {
            a.captureCount += n;
            captureStart.store (a.captureStart, std::memory_order_relaxed);
            captureCount.store (a.captureCount, std::memory_order_release);
        }
    }

    // Even again once the new run's count and start are published with its first samples.
    if (restarted)
        captureEpoch.fetch_add (1, std::memory_order_release);
}

//==============================================================================
// Message thread

void ReferenceEngine::startSyncSearchWhenDue()
{
    if (playStarted.exchange (false))
    {
        runAtStart = playRun.load();

        // A found offset survives stops and starts; the rest search again from the first attempt.
        for (auto& slot : slots)
        {
            if (slot.state == SlotState::loaded && slot.syncOn && slot.syncState != 2)
            {
                slot.syncAttempt = 0;
                slot.syncSettled = false;
                slot.syncState = 1;
            }
        }
    }

    const bool ended = captureRestarted.exchange (false);
    const double seconds = sampleRate > 0.0 ? captureCount.load (std::memory_order_acquire) / sampleRate : 0.0;

    if (jobs->running.load() != 0)
        return;

    int index = 0;

    while (index < numSlots
           && ! (slots[(size_t) index].state == SlotState::loaded && slots[(size_t) index].syncOn
                 && ! slots[(size_t) index].syncSettled))
        ++index;

    if (index == numSlots)
        return;

    auto& slot = slots[(size_t) index];
    const int attempt = std::clamp ((int) slot.syncAttempt, 0, lastAttempt);
    const auto& reference = references.get ((size_t) index);

    if (reference == nullptr
        || ! (seconds >= syncAttemptSeconds[attempt] || (ended && seconds >= endedCaptureSeconds)))
        return;

    // The audio thread may restart the capture while it is copied: a copy during or across a
    // restart would pair samples of two runs, or a count with another run's start, so it is
    // dropped and the next poll tries again.
    const auto epoch = captureEpoch.load (std::memory_order_acquire);

    if ((epoch & 1u) != 0)
        return;

    const int count = std::min ((int) (searchedSeconds * sampleRate), captureCount.load (std::memory_order_acquire));
    const auto start = captureStart.load (std::memory_order_acquire);
    auto copy = std::make_shared<std::vector<float>> ((size_t) std::max (0, count));

    for (int i = 0; i < count; ++i)
        (*copy)[(size_t) i] = capture[(size_t) i].load (std::memory_order_relaxed);

    std::atomic_thread_fence (std::memory_order_acquire);

    if (captureEpoch.load (std::memory_order_relaxed) != epoch)
        return;

    ++jobs->running;

    pool.addJob ([board = jobs, index, generation = slot.generation, attempt, copy, start,
                  audioOf = reference, rate = sampleRate, run = runAtStart, copied = count / sampleRate]
    {
        SyncResult result;
        result.seconds = copied;

        // Nothing may escape a pool job; a search that could not run found nothing.
        try
        {
            result = syncSearch (copy->data(), (int) copy->size(), start, audioOf->audio, rate, attempt,
                                 board->shuttingDown);
        }
        catch (...)
        {
        }

        const juce::ScopedLock sl (board->lock);
        board->finishedSyncs.push_back ({ index, generation, attempt, result, run, copied });
        --board->running;
    });
}

void ReferenceEngine::installSync (const FinishedSync& finished)
{
    if (! isSlot (finished.slot))
        return;

    auto& slot = slots[(size_t) finished.slot];
    auto& shared = sharedSlots[(size_t) finished.slot];
    const auto& result = finished.result;

    if (finished.generation != slot.generation || slot.state != SlotState::loaded || ! slot.syncOn)
        return;

    // A search of an earlier play run counts only when it found the offset.
    if (finished.run != runAtStart && ! result.found)
        return;

    const auto settle = [&]
    {
        slot.syncSettled = true;
        shared.settledRun = runAtStart;
    };

    if (! result.ok)
    {
        if (finished.seconds >= fullCaptureSeconds)
        {
            slot.syncState = 3;
            shared.syncOffsetValid = false;
            settle();
        }

        return;
    }

    slot.lastSync = result;

    if (result.found)
    {
        slot.syncState = 2;
        shared.syncOffset = result.offset;
        shared.syncOffsetValid = true;
        settle();
        return;
    }

    slot.syncState = 3;
    shared.syncOffsetValid = false;

    if (result.giveUp || finished.attempt >= lastAttempt)
        settle();
    else
        slot.syncAttempt = std::min (finished.attempt + 1, lastAttempt);
}
}
