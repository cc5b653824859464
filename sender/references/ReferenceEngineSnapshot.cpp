// What the face reads of the reference engine, on the message thread: the snapshot of slots and
// readouts, the output's level curve that poll keeps, and the wave overview of a slot.

#include "LibraryNames.h"
#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
/** dB of a linear peak, or nothing to show. */
void showPeak (float linear, bool shown, double& db, bool& valid)
{
    // Zero has no logarithm, so it is marked invalid and given noLoudness. A peak of 1.0 reads 0
    // dB and 0.5 about -6 dB.
    valid = shown && linear > 0.0f;
    db = valid ? 20.0 * std::log10 ((double) linear) : noLoudness;
}
}

// The atomics are loaded one after another while audio may be running, so two readouts can stem
// from slightly different moments.
EngineSnapshot ReferenceEngine::getSnapshot() const
{
    EngineSnapshot s;
    // Clamped so that the array accesses below stay in range whatever was stored.
    const int selected = std::clamp (selectedSlot.load(), 0, numSlots - 1);
    const auto& slot = slots[(size_t) selected];

    s.selectedSlot = selected;
    s.listening = listening.load();
    s.listenEngaged = listenEngaged.load();
    s.selectedPlayable = sharedSlots[(size_t) selected].playable.load();
    s.bypass = bypass.load();
    s.hostPlaying = hostPlaying.load();
    s.outputTrimDb = outputTrimDb.load();
    s.referenceTrimDb = referenceTrimDb.load();

    const auto outputShort = getOutputShortTerm(), referenceShort = getReferenceShortTerm();
    s.outputShortTerm = outputShort.lufs;
    s.outputShortTermValid = outputShort.valid;
    s.referenceShortTerm = referenceShort.lufs;
    s.referenceShortTermValid = referenceShort.valid;

    const auto outputWhole = getOutputIntegrated(), referenceWhole = getReferenceIntegrated();
    s.outputIntegrated = outputWhole.lufs;
    s.outputIntegratedValid = outputWhole.valid;
    s.referenceIntegrated = referenceWhole.lufs;
    s.referenceIntegratedValid = referenceWhole.valid;

    // Peaks show once a second of play has passed since the reset.
    const bool peaksShown = sampleRate > 0.0 && (double) (samplesPlayed.load() - samplesAtReset) >= sampleRate;
    // At 48000 Hz both peaks stay hidden until 48000 samples have been played since the reset, and
    // a sample rate of zero hides them too.
    showPeak (outputPeakMax.load(), peaksShown, s.outputPeakMaxDb, s.outputPeakMaxValid);
    showPeak (getReferencePeakMax (selected), peaksShown && slot.state == SlotState::loaded, s.referencePeakMaxDb,
              s.referencePeakMaxValid);

    // Both gatings need the minimum number of blocks before their difference is shown; until then
    // matchDifferenceValid keeps its initial value.
    if (slot.state == SlotState::loaded && references.get ((size_t) selected) != nullptr
        && slot.pairedOutputGating.getCount() >= minimumIntegratedBlocks
        && slot.referenceGating.getCount() >= minimumIntegratedBlocks)
    {
        const auto output = slot.pairedOutputGating.integratedLoudness();
        const auto reference = slot.referenceGating.integratedLoudness();

        if (output && reference)
        {
            // Positive when the output is the louder: -9 against -14 gives 5. The trims are not
            // added here, whereas computeMatch adds them to its gain.
            s.matchDifference = *output - *reference;
            s.matchDifferenceValid = true;
        }
    }

    s.justResetHold = justResetHold;
    s.readoutSlow = readoutSlow.load();

    for (int index = 0; index < numSlots; ++index)
        s.slots[(size_t) index] = viewOf (index);

    return s;
}

SlotView ReferenceEngine::viewOf (int index) const
{
    const auto& slot = slots[(size_t) index];
    const auto& shared = sharedSlots[(size_t) index];
    SlotView view;
    view.state = slot.state;
    view.libraryName = slot.libraryName;

    // A library name wins over the path, and a slot with neither keeps an empty display name.
    if (slot.libraryName.isNotEmpty())
        view.displayName = libraryDisplayName (slot.libraryName);
    else if (slot.path.isNotEmpty())
        view.displayName = juce::File (slot.path).getFileName();

    view.syncOn = slot.syncOn;
    view.syncState = slot.syncState;
    view.syncSettled = slot.syncSettled;
    view.fileLoudness = slot.fileLoudness;
    view.filePeak = slot.filePeak;
    view.progress = jobs->progress[(size_t) index].load();
    view.syncOffset = shared.syncOffset.load();

    const auto& reference = references.get ((size_t) index);

    if (reference != nullptr && sampleRate > 0.0)
    {
        // Samples are divided by the engine's own rate, so 480000 samples at 48000 Hz give 10
        // seconds. This relies on the audio being held at that rate.
        view.lengthSeconds = reference->audio.getNumSamples() / sampleRate;
        view.positionSeconds = (double) shared.playPosition.load() / sampleRate;

        // Stopped and free-running: where play will resume.
        if (! hostPlaying.load() && ! shared.syncOffsetValid.load())
            view.positionSeconds = std::clamp ((double) shared.seekTarget.load() / sampleRate, 0.0, view.lengthSeconds);
    }

    return view;
}

//==============================================================================
void ReferenceEngine::advanceLevelHistory()
{
    auto& h = levelHistory;
    const auto played = samplesPlayed.load();

    // The exchange consumes the request, so one reset acts once. Old ring values may stay, since a
    // count of 0 keeps getLevelHistory from reading them. Setting samplesSeen to the present total
    // makes play before the reset count for nothing.
    if (historyReset.exchange (false))
    {
        h.count = 0;
        h.samplesTowardPoint = 0;
        h.totalSeconds = 0.0;
        h.samplesSeen = played;
        h.peakSincePoint = 0.0f;
    }

    const auto samples = played - h.samplesSeen;
    h.samplesSeen = played;

    // Returning before levelPeak is taken leaves that peak for the next call that sees played
    // samples.
    if (samples == 0 || ! (sampleRate > 0.0))
        return;

    h.samplesTowardPoint += samples;
    h.totalSeconds += (double) samples / sampleRate;

    // poll takes the peak every 50 ms and writes a point every 0.25 s: the point holds the
    // largest of every take since the last one. Counted in samples, so that points fall exactly.
    h.peakSincePoint = std::max (h.peakSincePoint, levelPeak.exchange (0.0f));
    // At 48000 Hz a quarter second is 12000 samples. The floor of 1 matters: with 0 the loop below
    // would never end.
    const auto pointSamples = (std::uint64_t) std::max (1.0, std::round (levelPointSeconds * sampleRate));
    bool written = false;

    // A late poll can owe several points: 30000 samples at 12000 each write two points with the
    // same peak and carry 6000 over.
    while (h.samplesTowardPoint >= pointSamples)
    {
        h.ring[(size_t) h.writeIndex] = h.peakSincePoint;
        h.writeIndex = (h.writeIndex + 1) % levelHistoryPoints;
        h.count = std::min (h.count + 1, levelHistoryPoints);
        h.samplesTowardPoint -= pointSamples;
        written = true;
    }

    // Cleared only after a write, so a peak from a poll that completed no point still reaches the
    // next one.
    if (written)
        h.peakSincePoint = 0.0f;
}

// Copies the newest points, oldest first, and returns how many were written. totalSeconds is set
// even when that is 0.
int ReferenceEngine::getLevelHistory (float* destination, int maxPoints, double& totalSeconds) const
{
    const auto& h = levelHistory;
    totalSeconds = h.totalSeconds;

    if (destination == nullptr || maxPoints <= 0 || h.count == 0)
        return 0;

    const int m = std::min (h.count, maxPoints);
    // Adding the ring size keeps the remainder from going negative: in a ring of 100 with
    // writeIndex 2 and 5 points wanted, reading starts at 97 and wraps to 0.
    const int first = (h.writeIndex - m + levelHistoryPoints) % levelHistoryPoints;

    for (int i = 0; i < m; ++i)
        destination[i] = h.ring[(size_t) ((first + i) % levelHistoryPoints)];

    return m;
}

// Fills value pairs, one pair per column with the peak of the first and second channel. An odd
// count leaves the last value at 0.
void ReferenceEngine::getSlotOverview (int index, float* destination, int count) const
{
    if (destination == nullptr || count < 1)
        return;

    // Done before the other checks, so a bad index or an empty slot yields a flat wave instead of
    // stale values.
    std::fill (destination, destination + count, 0.0f);

    if (! isSlot (index))
        return;

    const auto& reference = references.get ((size_t) index);

    if (reference == nullptr || reference->audio.getNumSamples() == 0)
        return;

    const auto& wave = reference->audio;
    // Held in 64 bits because length times column overflows an int: 28800000 samples times 1000
    // columns is already far beyond it.
    const auto length = (std::int64_t) wave.getNumSamples();
    const std::int64_t columns = count / 2;

    for (std::int64_t j = 0; j < columns; ++j)
    {
        // Each column begins where the previous one ended, so no sample is skipped or counted
        // twice. Length 10 over 4 columns gives 0-2, 2-5, 5-7 and 7-10.
        const auto begin = (int) (length * j / columns);
        const auto end = (int) (length * (j + 1) / columns);

        for (int c = 0; c < 2; ++c)
        {
            // Mono audio shows its single channel in both values.
            const int channel = std::min (c, wave.getNumChannels() - 1);
            // With fewer samples than columns some ranges are empty, and those read 0.
            destination[2 * j + c] = end > begin ? wave.getMagnitude (channel, begin, end - begin) : 0.0f;
        }
    }
}
}
