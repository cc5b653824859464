#pragma once
// Gain match: what a slot keeps of its match gain, and the loudness of the output and of the
// reference over exactly the same 100 ms blocks, from which the engine sets the reference's gain.
// The output itself is never changed by it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvid
{
struct LoudnessBlock;

/** A slot's match gain and how it came about. */
struct GainMatchState
{
    enum Status : std::int32_t { off = 0, measuring = 1, matched = 2, waiting = 3 };
    enum Reason : std::int32_t { none = 0, hostNotPlaying = 1, noFileLoudness = 2, silentFile = 3 };

    std::int32_t status = off;
    std::int32_t reason = none;
    bool computed = false;       // appliedDb comes from a successful computation
    double lastComputedDb = 0.0;
    double appliedDb = 0.0;
    bool pending = false;        // a computation is wanted at the next opportunity
    bool manual = false;         // appliedDb is a kept or typed gain that applies without matching
    bool typed = false;
    bool hasComputed = false;
    // A gain to put back once the slot's audio is installed again
    bool restorePending = false;
    bool restoreTyped = false;
    double restoredDb = 0.0;
};

/** Every match gain, computed, typed or restored, stays inside this. */
constexpr double matchGainLimitDb = 60.0;

struct PairedLoudness
{
    double output = 0.0;
    double reference = 0.0;
};

/** The gated loudness of the output and of a slot's reference over the last 30 paired gating
    values of the history: four fully present records of the slot's content, the last three each
    continuous with the one before. Nothing until both sides have 8 values above the absolute gate. */
std::optional<PairedLoudness> pairedLoudness (const LoudnessBlock* history, std::size_t count, int slot,
                                              std::int32_t contentGeneration);
}
