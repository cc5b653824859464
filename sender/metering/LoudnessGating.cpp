/*
 * Computes loudness from mean squares in two steps: the mean of the values above the absolute gate
 * sets a relative gate, and the values above both are averaged. gatedLoudness does this exactly
 * over a list, while GatingHistogram files blocks into bins as they arrive and applies the
 * relative gate to whole bins. GatingWindow builds overlapping blocks from single records.
 * Averages are taken of mean squares and converted to LUFS afterwards.
 */
#include "LoudnessGating.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
constexpr double lowestBinLufs = -70.0;
constexpr double binWidthLu = 0.02;
constexpr double relativeGateFactor = 0.1; // 10 LU below the mean

bool passesAbsoluteGate (double meanSquare) noexcept
{
    return std::isfinite (meanSquare) && meanSquare > absoluteGateMeanSquare();
}
}

double loudnessOfMeanSquare (double meanSquare) noexcept
{
    // Needs a value above 0, which the callers here ensure; a mean square of 1 reads -0.691 LUFS.
    return 10.0 * std::log10 (meanSquare) - 0.691;
}

double absoluteGateMeanSquare() noexcept
{
    // The inverse of loudnessOfMeanSquare at -70: (-70 + 0.691) / 10 = -6.9309.
    static const double gate = std::pow (10.0, -6.9309);
    return gate;
}

std::optional<GatedLoudness> gatedLoudness (const double* values, std::size_t count) noexcept
{
    int above = 0;
    double sum = 0.0;

    for (std::size_t i = 0; i < count; ++i)
    {
        if (passesAbsoluteGate (values[i]))
        {
            ++above;
            sum += values[i];
        }
    }

    if (above == 0)
        return std::nullopt;

    // For 1.0, 1.0 and 0.01 the mean is 0.67 and the gate 0.067, so 0.01 drops out and the result
    // is -0.691 LUFS, with 3 values above the absolute gate.
    const double relativeGate = sum / above * relativeGateFactor;
    int gated = 0;
    double gatedSum = 0.0;

    for (std::size_t i = 0; i < count; ++i)
    {
        // The absolute gate is tested again because the relative one can lie below it when the
        // material is quiet.
        if (passesAbsoluteGate (values[i]) && values[i] > relativeGate)
        {
            ++gated;
            gatedSum += values[i];
        }
    }

    if (gated == 0)
        return std::nullopt;

    return GatedLoudness { loudnessOfMeanSquare (gatedSum / gated), above };
}

GatingHistogram::GatingHistogram() : binCounts ((size_t) numBins, 0), binSums ((size_t) numBins, 0.0) {}

void GatingHistogram::clear() noexcept
{
    std::fill (binCounts.begin(), binCounts.end(), 0);
    std::fill (binSums.begin(), binSums.end(), 0.0);
    count = 0;
    sum = 0.0;
}

void GatingHistogram::add (double meanSquare) noexcept
{
    if (! passesAbsoluteGate (meanSquare))
        return;

    // Clamped while still a double: a block far above full scale must not make the cast overflow.
    const double position = std::floor ((loudnessOfMeanSquare (meanSquare) - lowestBinLufs) / binWidthLu);
    // -23.01 LUFS falls into bin 2349. The last bin starts at 12 LUFS and also takes everything
    // louder, whose energy still counts exactly through binSums.
    const auto bin = (size_t) std::clamp (position, 0.0, (double) (numBins - 1));

    ++binCounts[bin];
    binSums[bin] += meanSquare;
    ++count;
    sum += meanSquare;
}

std::optional<double> GatingHistogram::integratedLoudness() const noexcept
{
    if (count == 0)
        return std::nullopt;

    const double relativeGate = loudnessOfMeanSquare (sum / count) - 10.0;
    std::int64_t gatedCount = 0;
    double gatedSum = 0.0;

    for (int i = 0; i < numBins; ++i)
    {
        // A bin passes or fails as a whole by its centre, so blocks within 0.01 LU of the gate may
        // fall on either side.
        const double centre = lowestBinLufs + binWidthLu * (i + 0.5);

        if (binCounts[(size_t) i] != 0 && centre > relativeGate)
        {
            gatedCount += binCounts[(size_t) i];
            gatedSum += binSums[(size_t) i];
        }
    }

    if (gatedCount == 0)
        return std::nullopt;

    return loudnessOfMeanSquare (gatedSum / (double) gatedCount);
}

std::optional<GatingWindow::Block> GatingWindow::add (const Record& record) noexcept
{
    // The record that breaks the run is kept: it becomes the first in the emptied window.
    if (! record.continuous || (count > 0 && held[(size_t) count - 1].run != record.run))
        count = 0;

    if (count < 3)
    {
        held[(size_t) count++] = record;
        return std::nullopt;
    }

    // Summed in the order the records came, as every gating value is.
    const Block block { (held[0].meanSquare + held[1].meanSquare + held[2].meanSquare + record.meanSquare) / 4.0,
                        (held[0].pairedMeanSquare + held[1].pairedMeanSquare + held[2].pairedMeanSquare
                         + record.pairedMeanSquare)
                            / 4.0 };
    // Sliding by one record makes neighbouring blocks share three: records 1 to 4 give the first
    // block, 2 to 5 the next.
    held[0] = held[1];
    held[1] = held[2];
    held[2] = record;
    return block;
}
}
