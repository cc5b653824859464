/*
 * Turns the ring of sub-block sums into one loudness value once the ring has filled.
 */
#include "MomentaryMeter.h"

#include "LoudnessGating.h"

namespace korvid
{
void MomentaryMeter::setSubBlockLength (int samples) noexcept
{
    subBlockLength = samples > 1 ? samples : 1;
    clear();
}

void MomentaryMeter::clear() noexcept
{
    ring.fill (0.0);
    sum = 0.0;
    count = 0;
    index = 0;
    filled = 0;
}

double MomentaryMeter::loudness() const noexcept
{
    if (filled < ringLength)
        return noLoudness;

    double total = 0.0;

    for (const double subBlock : ring)
        total += subBlock;

    const double meanSquare = total / ((double) subBlockLength * ringLength);
    // Doubling stands for the second equal channel and adds about 3 LU; silence must not reach the
    // logarithm.
    return meanSquare > 0.0 ? loudnessOfMeanSquare (2.0 * meanSquare) : noLoudness;
}
}
