#pragma once
// A Kaiser-windowed sinc kernel sampled into a table, with linear interpolation between entries.
// The true-peak meter uses the table of 8 zero crossings, the receiver's rate conversion the one of
// 40, the offline resampler the one of 24.

#include <cmath>
#include <cstddef>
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

    /** The offline resampler's table: 24 zero crossings, 512 phases, beta 9, built on first use. */
    static const SincTable& forResampler();

    /** The kernel at a distance in samples (0 at and beyond the last zero crossing). Inline: the
        offline resampler calls it for every tap. */
    double kernel (double distance) const noexcept
    {
        const double x = distance * phases;
        const auto last = (double) (values.size() - 1);

        // Also refuses a negative or not-a-number distance before it becomes an index.
        if (! (x >= 0.0 && x < last))
            return 0.0;

        const double j = std::floor (x);
        const auto index = (size_t) j;
        return values[index] + (x - j) * (values[index + 1] - values[index]);
    }

    int getZeroCrossings() const noexcept { return zeroCrossings; }
    int getPhases() const noexcept { return phases; }
    const std::vector<double>& getValues() const noexcept { return values; }

private:
    int zeroCrossings;
    int phases;
    std::vector<double> values;
};
}
