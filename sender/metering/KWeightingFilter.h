#pragma once
// The K-weighting of loudness measurement: a high shelf followed by a high pass, two second-order
// sections in transposed direct form II, all in double. One instance filters one channel.

namespace korvid
{
class KWeightingFilter
{
public:
    /** A pass-through until the first setSampleRate. */
    KWeightingFilter() = default;

    /** Recomputes both stages for the rate and clears the state. A rate that is not above 0 (or not
        finite) leaves the filter a pass-through. */
    void setSampleRate (double sampleRate) noexcept;

    void reset() noexcept { s1 = s2 = s3 = s4 = 0.0; }

    double process (float sample) noexcept
    {
        const double x = (double) sample;
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;

        const double z = hb0 * y + s3;
        s3 = hb1 * y - ha1 * z + s4;
        s4 = hb2 * y - ha2 * z;
        return z;
    }

private:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double hb0 = 1.0, hb1 = 0.0, hb2 = 0.0, ha1 = 0.0, ha2 = 0.0;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
};
}
