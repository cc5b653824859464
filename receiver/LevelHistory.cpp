/*
 * Reduces two channels to one peak per stretch of samples and keeps the newest peaks in a ring
 * that read copies out oldest first, without a lock.
 */
#include "LevelHistory.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
void LevelHistory::prepare (double sampleRate) noexcept
{
    samplesPerPoint = std::max (1, (int) (sampleRate * secondsPerPoint));
}

void LevelHistory::feed (const float* a, const float* b, int n) noexcept
{
    // index stays where it is: a count of 0 is enough to hide the old points.
    if (resetRequested.exchange (false))
    {
        count = 0;
        pointCounter = 0;
        pointMax = 0.0f;
    }

    for (int i = 0; i < n; ++i)
    {
        pointMax = std::max ({ pointMax, std::abs (a[i]), std::abs (b[i]) });

        if (++pointCounter >= samplesPerPoint)
        {
            const int slot = index.load (std::memory_order_relaxed);
            points[(std::size_t) slot].store (pointMax, std::memory_order_relaxed);
            index.store ((slot + 1) % maxPoints, std::memory_order_release);
            count.store (std::min (count.load (std::memory_order_relaxed) + 1, maxPoints), std::memory_order_release);
            pointCounter = 0;
            pointMax = 0.0f;
        }
    }
}

int LevelHistory::read (float* dest, int maxPointsWanted) const noexcept
{
    const int n = std::clamp (std::min (count.load (std::memory_order_acquire), maxPointsWanted), 0, maxPoints);
    const int next = index.load (std::memory_order_acquire);

    // Adding maxPoints keeps the remainder from going negative: with next at 2 and n at 5, the
    // first slot read is maxPoints - 3.
    for (int i = 0; i < n; ++i)
        dest[i] = points[(std::size_t) ((next - n + i + maxPoints) % maxPoints)].load (std::memory_order_relaxed);

    return n;
}
}
