/*
 * Fills the windowed sinc tables that kernel reads, and shares one table per use.
 */
#include "SincTable.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
// Each term comes from the previous one, which avoids large factorials; the loop ends once a term
// is too small to change the sum.
double besselI0 (double x) noexcept
{
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;

    for (int k = 1; k <= 63; ++k)
    {
        term = term * q / ((double) k * k);
        sum += term;

        if (term < sum * 1e-17)
            break;
    }

    return sum;
}

SincTable::SincTable (int crossings, int phasesPerUnit, double beta)
    : zeroCrossings (std::max (1, crossings)), phases (std::max (1, phasesPerUnit))
{
    const double pi = 3.14159265358979323846;
    const double windowNorm = besselI0 (beta);
    // The two extra entries hold 0 and keep kernel's index + 1 inside the table: 8 crossings of
    // 256 phases give 2050 entries, the last two at distance 8 and just beyond.
    const int size = zeroCrossings * phases + 2;
    values.resize ((size_t) size, 0.0);

    for (int i = 0; i < size; ++i)
    {
        const double d = (double) i / phases;

        if (d >= zeroCrossings)
            continue;

        // At distance 0 the quotient would be 0 / 0, so its limit of 1 is set directly.
        const double sinc = i == 0 ? 1.0 : std::sin (pi * d) / (pi * d);
        const double ratio = d / zeroCrossings;
        const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - ratio * ratio))) / windowNorm;
        values[(size_t) i] = sinc * window;
    }
}

const SincTable& SincTable::forTruePeak()
{
    static const SincTable table (8, 256, 7.0);
    return table;
}

const SincTable& SincTable::forStreamConversion()
{
    static const SincTable table (40, 2048, 14.0);
    return table;
}

const SincTable& SincTable::forResampler()
{
    static const SincTable table (24, 512, 9.0);
    return table;
}
}
