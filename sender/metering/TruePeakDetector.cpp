#include "TruePeakDetector.h"

#include "SincTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvid
{
namespace
{
constexpr int history = TruePeakDetector::taps - 1;
constexpr int chunk = 128;

/** The larger of two magnitudes; not-a-number loses from either side. */
inline double larger (double best, double candidate) noexcept
{
    return candidate > best ? candidate : best;
}

inline double finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? (double) x : 0.0;
}

/** Two doubles in one register (SSE2 on x86-64); each lane is summed exactly as a scalar would be. */
using Lanes = double __attribute__ ((vector_size (16)));

inline Lanes loadLanes (const double* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline Lanes broadcast (double x) noexcept
{
    return Lanes { x, x };
}

/** The value interpolated over window[0 .. 15] for one phase, summed tap by tap in order. */
inline double interpolate (const std::array<double, TruePeakDetector::taps>& row, const double* window) noexcept
{
    double y = 0.0;

    for (int k = 0; k < TruePeakDetector::taps; ++k)
        y += row[(size_t) k] * window[k];

    return y;
}

/** The largest magnitude of the three phases interpolated over window[i .. i + 15], for each i in
    [first, count). Four positions at a time, their sums held in registers; every lane adds its
    taps in the same order as interpolate, so the result equals measure() bit for bit. */
double largestInterpolated (const TruePeakDetector::Coefficients& c, const double* window, int first,
                            int count) noexcept
{
    double best = 0.0;
    int i = first;

    for (; i + 4 <= count; i += 4)
    {
        Lanes q0 {}, q1 {}, h0 {}, h1 {}, t0 {}, t1 {};

        for (int k = 0; k < TruePeakDetector::taps; ++k)
        {
            const Lanes x0 = loadLanes (window + i + k);
            const Lanes x1 = loadLanes (window + i + k + 2);
            const Lanes quarter = broadcast (c[0][(size_t) k]);
            const Lanes half = broadcast (c[1][(size_t) k]);
            const Lanes threeQuarters = broadcast (c[2][(size_t) k]);

            q0 += quarter * x0;
            q1 += quarter * x1;
            h0 += half * x0;
            h1 += half * x1;
            t0 += threeQuarters * x0;
            t1 += threeQuarters * x1;
        }

        for (const Lanes& sums : { q0, q1, h0, h1, t0, t1 })
        {
            best = larger (best, std::abs (sums[0]));
            best = larger (best, std::abs (sums[1]));
        }
    }

    for (; i < count; ++i)
        for (const auto& row : c)
            best = larger (best, std::abs (interpolate (row, window + i)));

    return best;
}
}

const TruePeakDetector::Coefficients& TruePeakDetector::coefficientsFromTable()
{
    static const Coefficients shared = []
    {
        const auto& table = SincTable::forTruePeak();
        Coefficients c {};
        const double fractions[phases] = { 0.25, 0.5, 0.75 };

        for (int v = 0; v < phases; ++v)
            for (int k = 0; k < taps; ++k)
                c[(size_t) v][(size_t) k] = table.kernel (std::abs (k - 7 - fractions[v]));

        return c;
    }();

    return shared;
}

TruePeakDetector::TruePeakDetector() : coefficients (coefficientsFromTable()) {}

float TruePeakDetector::measure (float sample) noexcept
{
    ring[(size_t) writeIndex] = sample;
    writeIndex = (writeIndex + 1) % taps;

    double best = larger (0.0, std::abs ((double) sample));

    if (warmUp > 0)
    {
        --warmUp;
        return (float) best;
    }

    for (const auto& row : coefficients)
    {
        double y = 0.0;

        for (int k = 0; k < taps; ++k)
            y += row[(size_t) k] * (double) ring[(size_t) ((writeIndex + k) % taps)];

        best = larger (best, std::abs (y));
    }

    return (float) best;
}

float TruePeakDetector::measureBlock (const float* samples, int count) noexcept
{
    double best = 0.0;
    double window[history + chunk];

    for (int start = 0; start < count; start += chunk)
    {
        const int n = std::min (chunk, count - start);

        // The 15 samples before this chunk, oldest first, then the chunk.
        for (int j = 0; j < history; ++j)
            window[j] = (double) ring[(size_t) ((writeIndex + 1 + j) % taps)];

        for (int i = 0; i < n; ++i)
        {
            window[history + i] = (double) samples[start + i];
            best = larger (best, std::abs (window[history + i]));
        }

        const int warm = std::min (warmUp, n);
        warmUp -= warm;
        best = larger (best, largestInterpolated (coefficients, window, warm, n));

        for (int i = std::max (0, n - taps); i < n; ++i)
            ring[(size_t) ((writeIndex + i) % taps)] = samples[start + i];

        writeIndex = (writeIndex + n) % taps;
    }

    return (float) best;
}

double wholeFileTruePeakDb (const float* const* channels, int numChannels, int numSamples)
{
    const auto& c = TruePeakDetector::coefficientsFromTable();
    constexpr int before = 7; // the value after sample i uses samples i-7 .. i+8
    double peak = 0.0;
    double window[history + chunk];

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = channels[ch];
        auto at = [&] (int index) { return index >= 0 && index < numSamples ? finiteOrZero (x[index]) : 0.0; };

        for (int start = 0; start < numSamples; start += chunk)
        {
            const int n = std::min (chunk, numSamples - start);

            for (int j = 0; j < n + history; ++j)
                window[j] = at (start - before + j);

            for (int i = 0; i < n; ++i)
                peak = larger (peak, std::abs (window[before + i]));

            peak = larger (peak, largestInterpolated (c, window, 0, n));
        }
    }

    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}
}
