#pragma once
// A reference track resident in memory: two channels at the engine's rate and what was measured
// over the whole file. A load job makes it; afterwards it is only read, by the audio thread among
// others, so it is shared and never changed.

#include "sender/metering/LoudnessGating.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace korvid
{
/** How a load ended; the engine turns it into the slot's state. */
enum class ReferenceLoadKind : int
{
    loaded = 0,
    missing = 1,
    unsupported = 2,
    unreadable = 3,
    tooLong = 4,
    cancelled = 5
};

struct LoadedReference
{
    ReferenceLoadKind kind = ReferenceLoadKind::unreadable;
    juce::File file;
    juce::String fileName;
    double targetRate = 0.0;
    double sourceRate = 0.0;
    juce::AudioBuffer<float> audio { 2, 0 };
    std::vector<double> blockMeanSquares; // 100 ms blocks of the whole file
    bool integratedValid = false;
    double integratedLufs = noLoudness;
    double truePeakDb = -std::numeric_limits<double>::infinity();
    bool silent = true;
};

/** Whether the file's extension is one a reference can have (.wav, .aif, .aiff, .flac, .mp3, in any
    case). */
bool isReferenceAudioFile (const juce::File& file);

/** The file chooser's pattern of those extensions: "*.wav;*.aif;*.aiff;*.flac;*.mp3". */
juce::String referenceFilePatterns();

/** Turns a file into a reference at the target rate, on the engine's pool thread: it watches the
    cancel flag, writes its progress (0..1) and never returns null. */
using ReferenceLoader = std::function<std::shared_ptr<LoadedReference> (
    const juce::File& file, double targetRate, const std::atomic<bool>& cancel, std::atomic<float>& progress)>;
}
