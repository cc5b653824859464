#pragma once
// What the sender's face reads of the reference engine: the slot states, and the value copies of
// slots and readouts that getSnapshot fills on the message thread.

#include "sender/metering/LoudnessGating.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <limits>

namespace korvid
{
enum class SlotState : int
{
    empty = 0,
    loading = 1,     // a load job is queued or running, or waits for a known sample rate
    loaded = 2,      // audio is resident and playable
    missing = 3,     // the file does not exist
    unsupported = 4, // not a reference extension
    unreadable = 5,  // no reader could open it, or it has no rate, length or channels
    tooLong = 6      // beyond the size limits
};

/** One slot as the face shows it. */
struct SlotView
{
    SlotState state = SlotState::empty;
    juce::String displayName; // the library name without an embedded hash, else the file's name
    juce::String libraryName;
    bool syncOn = false;
    std::int32_t syncState = 0; // 0 off or not searched, 1 searching, 2 found, 3 not found
    bool syncSettled = false;
    double fileLoudness = noLoudness;                           // LUFS of the whole file
    double filePeak = -std::numeric_limits<double>::infinity(); // dBTP of the whole file
    float progress = 0.0f;                                      // of the load, 0..1
    std::int64_t syncOffset = 0;                                // reference index minus host position
    double lengthSeconds = 0.0;
    double positionSeconds = 0.0; // where it plays; while stopped and free-running, where it will resume
};

struct EngineSnapshot
{
    std::array<SlotView, 3> slots;

    std::int32_t selectedSlot = 0;
    bool listening = false;
    bool listenEngaged = false; // listening while the host plays
    bool selectedPlayable = false;
    bool bypass = false; // the host records or renders offline
    bool hostPlaying = false;
    double outputTrimDb = 0.0;
    double referenceTrimDb = 0.0;
    double outputShortTerm = noLoudness;
    double referenceShortTerm = noLoudness;
    bool outputShortTermValid = false;
    bool referenceShortTermValid = false;
    double outputIntegrated = noLoudness;
    double referenceIntegrated = noLoudness;
    bool outputIntegratedValid = false;
    bool referenceIntegratedValid = false;
    double outputPeakMaxDb = noLoudness; // true-peak maxima since the reset, dBTP
    double referencePeakMaxDb = noLoudness;
    bool outputPeakMaxValid = false;
    bool referencePeakMaxValid = false;
    double matchDifference = 0.0; // output minus reference over the paired blocks, LU
    bool matchDifferenceValid = false;
    bool justResetHold = false;
    bool readoutSlow = false;
};
}
