/*
 * Turns a sample rate into the coefficients of both filter stages, which process then applies to
 * each sample.
 */
#include "KWeightingFilter.h"

#include <cmath>

namespace korvid
{
void KWeightingFilter::setSampleRate (double sampleRate) noexcept
{
    reset();

    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
    {
        *this = KWeightingFilter();
        return;
    }

    const double pi = 3.14159265358979323846;

    {
        const double f0 = 1681.974450955533;
        const double gainDb = 3.999843853973347;
        const double q = 0.7071752369554196;

        // The tangent compensates for the frequency warping of the bilinear transform, so the
        // corner stays at f0 at any usable rate.
        const double k = std::tan (pi * f0 / sampleRate);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        // Dividing by a0 makes the leading feedback coefficient 1, which process relies on by
        // having no such factor.
        const double a0 = 1.0 + k / q + k * k;

        b0 = (vh + vb * k / q + k * k) / a0;
        b1 = 2.0 * (k * k - vh) / a0;
        b2 = (vh - vb * k / q + k * k) / a0;
        a1 = 2.0 * (k * k - 1.0) / a0;
        a2 = (1.0 - k / q + k * k) / a0;
    }

    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373238773;

        const double k = std::tan (pi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;

        // These are not divided by a0, unlike the shelf's. They sum to 0, so a constant input
        // settles to 0.
        hb0 = 1.0;
        hb1 = -2.0;
        hb2 = 1.0;
        ha1 = 2.0 * (k * k - 1.0) / a0;
        ha2 = (1.0 - k / q + k * k) / a0;
    }
}
}
