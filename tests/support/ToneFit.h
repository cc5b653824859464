#pragma once
// A least-squares fit of a sine of known frequency to a stretch of audio: how loud the sine is in
// it, and how much of it is something else. What the tests and the benchmarks judge conversion by.

#include <cmath>
#include <cstddef>

namespace korvid::test
{
struct ToneFit
{
    double amplitude = 0.0;
    double residualDb = 0.0; // everything but the sine, against the sine
};

inline ToneFit fitTone (const float* samples, std::size_t count, double rate, double hz)
{
    const double step = 2.0 * 3.14159265358979323846 * hz / rate;
    double ss = 0.0, cc = 0.0, sc = 0.0, ys = 0.0, yc = 0.0;

    for (std::size_t i = 0; i < count; ++i)
    {
        const double s = std::sin (step * (double) i), c = std::cos (step * (double) i), y = samples[i];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }

    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double fitted = 0.0, rest = 0.0;

    for (std::size_t i = 0; i < count; ++i)
    {
        const double fit = a * std::sin (step * (double) i) + b * std::cos (step * (double) i);
        const double e = (double) samples[i] - fit;
        fitted += fit * fit;
        rest += e * e;
    }

    return { std::hypot (a, b), 10.0 * std::log10 (rest / fitted) };
}
}
