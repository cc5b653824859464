#pragma once
// Gated loudness: the absolute gate at -70 LUFS, the relative gate 10 LU below the mean, as a
// fixed-size histogram of gating blocks (the running meters) and as a rule over a list of gating
// values (short-term readouts, gain match, whole files); and the window that makes gating blocks of
// 100 ms records. Values are mean squares of K-weighted stereo signals.

#include <array>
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

/** Four continuous 100 ms records make one 400 ms gating block. Fed one signal's records in order,
    the window holds up to three since the last break and completes a gating block with every
    further record that follows them. A record breaks the run when it does not follow the previous
    one without a gap, or when it belongs to another run than the records held. A second signal
    measured over the same samples may ride along: its gating block comes out with the first. */
class GatingWindow
{
public:
    struct Record
    {
        double meanSquare = 0.0;
        double pairedMeanSquare = 0.0;
        bool continuous = false; // follows the previous record without a gap
        int run = 0;
    };

    struct Block
    {
        double meanSquare = 0.0;
        double pairedMeanSquare = 0.0;
    };

    /** The next record starts afresh. */
    void restart() noexcept { count = 0; }

    /** Takes the next record; the gating block it completes, if any. */
    std::optional<Block> add (const Record& record) noexcept;

private:
    std::array<Record, 3> held {};
    int count = 0;
};
}
