#pragma once
// Turning a reference file into a LoadedReference: decoded whole, two channels at the engine's
// rate, analysed once (loudness, true peak, silence). Runs as the engine's load job.

#include "LoadedReference.h"

namespace korvid
{
/** The limits a reference must keep: its converted audio at most 2^25 frames (256 MiB as two
    float channels), the decoded source at most 2^26 frames (512 MiB). */
namespace ReferenceLimits
{
    inline constexpr std::int64_t maxConvertedFrames = std::int64_t { 1 } << 25;
    inline constexpr std::int64_t maxSourceFrames = std::int64_t { 1 } << 26;
}

/** A ReferenceLoader: never null; the kind says how it ended. Only a regular file is opened (a
    FIFO or a device would never end a read). WAV and AIFF whose data is shorter than their header
    claims, a failed read and memory that cannot be had are unreadable; samples that are not finite
    decode as 0. Progress reaches 0.7 once decoded, 0.9 once converted, 1 when done. */
std::shared_ptr<LoadedReference> loadReference (const juce::File& file, double targetRate,
                                                const std::atomic<bool>& cancel, std::atomic<float>& progress);
}
