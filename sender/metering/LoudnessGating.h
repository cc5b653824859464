#pragma once
// Gated loudness: the absolute gate at -70 LUFS, the relative gate 10 LU below the mean, as a
// fixed-size histogram of gating blocks (the running meters) and as a rule over a list of gating
// values (short-term readouts, gain match, whole files). Values are mean squares of K-weighted
// stereo signals.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvid
{
/** What every loudness reads without a measurement. */
constexpr double noLoudness = -100.0;

/** LUFS of a K-weighted mean square summed over the channels. */
double loudnessOfMeanSquare (double meanSquare) noexcept;

/** The mean square at -70 LUFS; blocks at or below it are never counted. */
double absoluteGateMeanSquare() noexcept;

struct GatedLoudness
{
    double lufs = noLoudness;
    int aboveAbsoluteGate = 0; // values above -70 LUFS, before the relative gate
};

/** The gated loudness of a list of gating values, or nothing when none passes both gates. */
std::optional<GatedLoudness> gatedLoudness (const double* values, std::size_t count) noexcept;

/** Gating blocks in 4101 bins of 0.02 LU from -70 LUFS, with the exact sums of their mean squares,
    so that integrated loudness costs one pass over the bins however long the measurement runs. */
class GatingHistogram
{
public:
    static constexpr int numBins = 4101;

    GatingHistogram();

    void clear() noexcept;

    /** Counts a gating block; ignored unless it is finite and above the absolute gate. */
    void add (double meanSquare) noexcept;

    /** Gating blocks above the absolute gate. */
    int getCount() const noexcept { return count; }

    std::optional<double> integratedLoudness() const noexcept;

private:
    std::vector<std::int32_t> binCounts;
    std::vector<double> binSums;
    std::int32_t count = 0;
    double sum = 0.0;
};
}
