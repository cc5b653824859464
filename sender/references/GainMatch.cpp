/*
 * Slides a window of four records along the history, averages reference and output over the same
 * records wherever all four qualify, and gates the newest pairs of averages side by side, so that
 * the two loudness values can be compared.
 */
#include "GainMatch.h"

#include "ReferenceEngine.h"

#include <vector>

namespace korvid
{
namespace
{
constexpr std::size_t recordsPerValue = 4;
constexpr std::size_t pairsKept = 30;
constexpr int minimumValuesAboveGate = 8;
}

std::optional<PairedLoudness> pairedLoudness (const LoudnessBlock* history, std::size_t count, int slot,
                                              std::int32_t contentGeneration)
{
    std::vector<double> referenceValues, outputValues;

    const auto qualifies = [&] (std::size_t i, bool first)
    {
        const auto& r = history[i];
        return r.slot == slot && r.contentGeneration == contentGeneration && r.fullyPresent && (first || r.continuous);
    };

    // The window moves one record at a time, so 33 qualifying records in a row give 30 values.
    // Fewer than four records never enter the loop.
    for (std::size_t i = 0; i + recordsPerValue <= count; ++i)
    {
        bool all = true;

        // The first record's break lies before the window, so only the later three must be
        // continuous.
        for (std::size_t k = 0; k < recordsPerValue && all; ++k)
            all = qualifies (i + k, k == 0);

        if (! all)
            continue;

        double reference = 0.0, output = 0.0;

        for (std::size_t k = 0; k < recordsPerValue; ++k)
        {
            reference += history[i + k].meanSquare;
            output += history[i + k].outputMeanSquare;
        }

        referenceValues.push_back (reference / (double) recordsPerValue);
        outputValues.push_back (output / (double) recordsPerValue);
    }

    // Both vectors grow together, so one start index serves both: of 35 values the first 5 are
    // skipped.
    const std::size_t first = referenceValues.size() > pairsKept ? referenceValues.size() - pairsKept : 0;
    const auto out = gatedLoudness (outputValues.data() + first, outputValues.size() - first);
    const auto ref = gatedLoudness (referenceValues.data() + first, referenceValues.size() - first);

    if (! out || ! ref || out->aboveAbsoluteGate < minimumValuesAboveGate
        || ref->aboveAbsoluteGate < minimumValuesAboveGate)
        return std::nullopt;

    return PairedLoudness { out->lufs, ref->lufs };
}
}
