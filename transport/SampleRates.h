#pragma once
// Sample rates as the sender's buffers take them: a rate from a host or a peer decides sizes and
// work only within the range that real audio uses, and a rate that is not finite decides nothing.

#include <algorithm>
#include <cmath>

namespace korvid
{
constexpr double highestSampleRate = 768000.0;
constexpr double defaultSampleRate = 48000.0;

/** rate when it is finite and above 0 (at most the highest rate), else the default. */
inline double usableSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 ? std::min (rate, highestSampleRate) : defaultSampleRate;
}

/** Frames of a FIFO that holds a second of audio at rate, and never fewer than 4096. */
inline int oneSecondCapacity (double rate) noexcept
{
    const double r = std::isfinite (rate) ? std::clamp (rate, 0.0, highestSampleRate) : 0.0;
    return std::max (4096, (int) r);
}
}
