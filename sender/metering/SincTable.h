#pragma once
// A Kaiser-windowed sinc kernel sampled into a table, with linear interpolation between entries.
// The true-peak meter uses the table of 8 zero crossings, the receiver's rate conversion the one of
// 40; the offline resampler builds its own.

#include <vector>

namespace korvid
{
/** The modified Bessel function of the first kind, order 0, by its power series. */
double besselI0 (double x) noexcept;

class SincTable
{
public:
    /** zeroCrossings × phases + 2 entries: phases per unit of distance, beta the window's shape. */
    SincTable (int zeroCrossings, int phases, double beta);

    /** The table the true-peak meter shares: 8 zero crossings, 256 phases, beta 7, built on first
        use and only read afterwards. */
    static const SincTable& forTruePeak();

    /** The table the receiver's rate conversion builds its filter from: 40 zero crossings, 2048
        phases, beta 14, built on first use and only read afterwards. */
    static const SincTable& forStreamConversion();

    /** The kernel at a distance in samples (0 at and beyond the last zero crossing). */
    double kernel (double distance) const noexcept;

    int getZeroCrossings() const noexcept { return zeroCrossings; }
    int getPhases() const noexcept { return phases; }
    const std::vector<double>& getValues() const noexcept { return values; }

private:
    int zeroCrossings;
    int phases;
    std::vector<double> values;
};
}
