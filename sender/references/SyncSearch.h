#pragma once
// The sync search: where a capture of the host's output lines up with a reference. Onset envelopes
// of 10 ms give candidate lags by correlation; up to eight of them are refined on the waveform, and
// the best counts as found when it leads every lag more than 0.5 s away by the attempt's margin.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace korvid
{
struct SyncResult
{
    bool ok = false;          // the search ran to the end on usable material
    bool found = false;       // the best lag is clear enough to lock
    bool giveUp = false;      // the material does not match: no further attempt in this play run
    std::int64_t offset = 0;  // best reference index minus the capture's start position
    double best = 0.0;        // correlation of the best lag, -1..1
    double runnerUp = 0.0;    // the best correlation more than 0.5 s away from it, at least 0
    double margin = 0.0;      // best - runnerUp
    double seconds = 0.0;     // of capture searched
};

/** Seconds of capture each attempt waits for, and the lead its best lag needs. */
constexpr double syncAttemptSeconds[] = { 4.0, 8.0, 16.0 };
constexpr double syncAttemptMargins[] = { 0.08, 0.06, 0.04 };

/** Searches count mono samples captured from host position captureStart against the reference
    (its first two channels averaged on the fly). Pure: runs on the pool thread; a set cancel flag
    ends it with a result that is not ok. */
SyncResult syncSearch (const float* capture, int count, std::int64_t captureStart,
                       const juce::AudioBuffer<float>& reference, double sampleRate, int attempt,
                       const std::atomic<bool>& cancel);
}
