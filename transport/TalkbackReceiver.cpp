/*
 * Hands talkback from the network thread to the audio thread through a ring buffer, whose two
 * counters only grow between calls to prepare(). receive() converts and writes under the lock,
 * while read() takes no lock and is the one that advances readCount. discardQueued() therefore
 * just leaves a mark, which the next read() acts on.
 */
#include "TalkbackReceiver.h"

#include "SampleRates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvid
{
namespace
{
constexpr int resampleBlockSamples = 2048;
}

TalkbackReceiver::TalkbackReceiver (const Clock& c, double seconds) : clock (c), capacitySeconds (seconds)
{
}

void TalkbackReceiver::prepare (double sampleRate)
{
    const std::lock_guard<std::mutex> guard (lock);
    pluginRate = usableSampleRate (sampleRate);
    buffer.assign ((std::size_t) std::max (oneSecondCapacity (pluginRate), (int) (pluginRate * capacitySeconds)), 0.0f);
    writtenCount = 0;
    readCount = 0;
    discardPending = false;
    discardUpTo = 0;
    preRoll = (int) (pluginRate * preRollSeconds);
    position = 0.0;
    lastSample = 0.0f;
    playing = false;
}

void TalkbackReceiver::discardQueued()
{
    const std::lock_guard<std::mutex> guard (lock);
    position = 0.0;
    lastSample = 0.0f;
    // Stored before the flag is released, so a read() that sees the flag also sees this mark.
    discardUpTo.store (writtenCount.load (std::memory_order_acquire), std::memory_order_relaxed);
    discardPending.store (true, std::memory_order_release);
}

void TalkbackReceiver::receive (const float* samples, int count, double sampleRate)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (samples == nullptr || count <= 0 || buffer.empty())
        return;

    if (std::isfinite (sampleRate) && sampleRate > highestSampleRate)
        return; // no talkback is recorded at such a rate

    // Time first, then the flag: isActive() tests the flag first, so it never measures from the
    // initial 0. Arrival counts even when the FIFO has no room.
    lastArrivalMs = clock.nowMs();
    hasArrived = true;

    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || std::abs (sampleRate - pluginRate) < 1.0)
        write (samples, count);
    else
        resample (samples, count, sampleRate / pluginRate);
}

// Interpolates between neighbouring samples at p, which advances by step per output. At step 2
// with 5 samples from position 0, it outputs samples 0 and 2 and stops at p = 4, so position
// becomes -1. The next packet then starts exactly on lastSample, which is the old sample 4.
void TalkbackReceiver::resample (const float* samples, int count, double step) noexcept
{
    float block[resampleBlockSamples];
    const double last = (double) (count - 1);
    double p = position;
    double i = std::floor (p);

    while (i < last)
    {
        const int room = std::min (resampleBlockSamples, freeSpace());

        // With p = 0, last = 9 and step = 2, five steps lead to 10, where the loop would have
        // stopped too. The max keeps rounding from leaving p below last, which would push position
        // below -1.
        if (room == 0)
        {
            // The FIFO is full: the rest of the packet is dropped without the work of converting
            // it, and the phase moves on as if it had been.
            p = std::max (p + std::ceil ((last - p) / step) * step, last);
            break;
        }

        int n = 0;

        while (n < room && i < last)
        {
            const auto k = (int) i; // -1 (the previous packet's last sample) up to count - 2
            const float a = k < 0 ? lastSample : samples[k];
            block[n++] = a + (samples[k + 1] - a) * (float) (p - i);
            p += step;
            i = std::floor (p);
        }

        write (block, n);
    }

    position = p - (double) count;
    lastSample = samples[count - 1];
}

int TalkbackReceiver::numReady() const noexcept
{
    // Each side advances its own counter and can only see the other's late. The writer may thus
    // underestimate the free space and the reader the waiting samples, but neither oversteps.
    return (int) (writtenCount.load (std::memory_order_acquire) - readCount.load (std::memory_order_acquire));
}

int TalkbackReceiver::freeSpace() const noexcept
{
    return (int) buffer.size() - numReady();
}

void TalkbackReceiver::write (const float* samples, int count) noexcept
{
    const int n = std::min (count, freeSpace());

    if (n <= 0)
        return;

    const auto capacity = buffer.size();
    const auto written = writtenCount.load (std::memory_order_relaxed);
    const auto start = (std::size_t) (written % capacity);
    // Splits the copy at the buffer's end: with capacity 48000 and written 95990, start is 47990,
    // so 30 samples go in as 10 there and 20 at the front.
    const auto first = std::min ((std::size_t) n, capacity - start);
    std::memcpy (buffer.data() + start, samples, first * sizeof (float));
    std::memcpy (buffer.data(), samples + first, ((std::size_t) n - first) * sizeof (float));
    // Published after both copies, so the reader never counts samples that are not yet in place.
    writtenCount.store (written + (std::uint64_t) n, std::memory_order_release);
}

bool TalkbackReceiver::read (float* out, int count) noexcept
{
    if (out == nullptr || count <= 0)
        return false;

    std::fill (out, out + count, 0.0f);

    if (buffer.empty())
        return false;

    if (discardPending.exchange (false, std::memory_order_acquire))
    {
        const auto upTo = discardUpTo.load (std::memory_order_relaxed);

        // Playback may already have passed the mark, and readCount must not go backwards.
        if (upTo > readCount.load (std::memory_order_relaxed))
            readCount.store (upTo, std::memory_order_release);

        playing = false;
    }

    const int ready = numReady();

    if (! playing)
    {
        // At 48 kHz the pre-roll is 1920 samples; a larger request, say 4096, waits until it can
        // be filled whole.
        if (ready < std::max (preRoll, count))
            return false; // still pre-rolling

        playing = true;
    }

    if (ready == 0)
    {
        playing = false;
        return false;
    }

    // When fewer samples wait than were asked for, the rest of out keeps the zeros written above.
    const int n = std::min (ready, count);
    const auto capacity = buffer.size();
    const auto consumed = readCount.load (std::memory_order_relaxed);
    const auto start = (std::size_t) (consumed % capacity);
    const auto first = std::min ((std::size_t) n, capacity - start);
    std::memcpy (out, buffer.data() + start, first * sizeof (float));
    std::memcpy (out + first, buffer.data(), ((std::size_t) n - first) * sizeof (float));
    readCount.store (consumed + (std::uint64_t) n, std::memory_order_release);

    if (numReady() == 0)
        playing = false;

    return true;
}

bool TalkbackReceiver::isActive() const noexcept
{
    return hasArrived.load() && clock.nowMs() - lastArrivalMs.load() < activeWindowMs;
}
}
