#pragma once
// Momentary loudness of one K-weighted channel: the sums of the last 40 sub-blocks of 10 ms, so the
// value covers the last 400 ms and moves every 10 ms.

#include <array>
#include <cstddef>

namespace korvid
{
class MomentaryMeter
{
public:
    static constexpr int ringLength = 40;

    /** Sets the sub-block length in samples (at least 1) and clears the meter. */
    void setSubBlockLength (int samples) noexcept;
    int getSubBlockLength() const noexcept { return subBlockLength; }

    void clear() noexcept;

    /** Adds one squared K-weighted sample; true when it completed a sub-block. */
    bool add (double square) noexcept
    {
        sum += square;

        if (++count < subBlockLength)
            return false;

        ring[(std::size_t) index] = sum;
        index = (index + 1) % ringLength;
        filled = filled < ringLength ? filled + 1 : ringLength;
        sum = 0.0;
        count = 0;
        return true;
    }

    /** LUFS, with the channel rated as a stereo pair of two equal channels; -100 until 40
        sub-blocks exist. */
    double loudness() const noexcept;

private:
    std::array<double, ringLength> ring {};
    double sum = 0.0;
    int count = 0;
    int index = 0;
    int filled = 0;
    int subBlockLength = 480;
};
}
