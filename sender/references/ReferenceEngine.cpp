// The reference engine's message side: slots, load jobs, listening, poll and the readouts.

#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
constexpr double trimFloorDb = -40.0;
constexpr double hostStoppedAfterMs = 300.0;
constexpr int jobShutdownWaitMs = 20000;
constexpr int shortTermValuesFast = 30;
constexpr int shortTermValuesSlow = 100;
constexpr double holdReleaseSeconds = 8.0;
constexpr double gainRampSeconds = 0.02;

// Rounds to whole samples and never returns less than 1: 0.01 s at 22050 Hz is 220.5, which
// becomes 221. The upper bound keeps the cast inside the range of int.
int lengthForSeconds (double sampleRate, double seconds, int fallback) noexcept
{
    // Written as a negation so that a rate that is not a number takes the fallback too.
    if (! (sampleRate > 0.0))
        return fallback;

    return (int) std::max (1.0, std::min (std::round (sampleRate * seconds), 1.0e9));
}

SlotState stateForKind (ReferenceLoadKind kind) noexcept
{
    // installLoad sorts out cancelled loads before it asks for a state, so unreadable stands for
    // them here only to give every kind a value.
    switch (kind)
    {
        case ReferenceLoadKind::loaded:      return SlotState::loaded;
        case ReferenceLoadKind::missing:     return SlotState::missing;
        case ReferenceLoadKind::unsupported: return SlotState::unsupported;
        case ReferenceLoadKind::tooLong:     return SlotState::tooLong;
        case ReferenceLoadKind::unreadable:
        case ReferenceLoadKind::cancelled:   break;
    }

    return SlotState::unreadable;
}

/** A record as the output's gating window takes it: breaks in the timeline are its only breaks. */
GatingWindow::Record gatingRecordOf (const LoudnessBlock& record) noexcept
{
    return { record.meanSquare, 0.0, record.continuous, 0 };
}

/** A reference record with the output over the same samples; another slot breaks the run. */
GatingWindow::Record pairedGatingRecordOf (const LoudnessBlock& record) noexcept
{
    return { record.meanSquare, record.outputMeanSquare, record.continuous, record.slot };
}

/** The gating values of a run of 100 ms records. */
std::vector<double> gatingValuesOf (const std::vector<const LoudnessBlock*>& run)
{
    // A window of its own, so that working through a history again leaves the running windows of
    // the drains undisturbed.
    std::vector<double> values;
    GatingWindow window;

    for (const auto* record : run)
        if (const auto block = window.add (gatingRecordOf (*record)))
            values.push_back (block->meanSquare);

    return values;
}

LoudnessReadout shortTermOf (const std::vector<const LoudnessBlock*>& run, int keep)
{
    const auto values = gatingValuesOf (run);
    // Only the newest values count: with 45 values and keep at 30, the first 15 are skipped. With
    // fewer than keep, all of them are used.
    const size_t first = values.size() > (size_t) keep ? values.size() - (size_t) keep : 0;
    const auto gated = gatedLoudness (values.data() + first, values.size() - first);

    if (gated && gated->aboveAbsoluteGate >= ReferenceEngine::minimumShortTermValues)
        return { gated->lufs, true };

    return {};
}

void appendToHistory (std::vector<LoudnessBlock>& history, const LoudnessBlock& record)
{
    // Pushes first and trims the oldest afterwards, so the vector briefly holds one record more
    // than the limit.
    history.push_back (record);

    if (history.size() > (size_t) ReferenceEngine::historyRecords)
        history.erase (history.begin(), history.end() - ReferenceEngine::historyRecords);
}

template <typename Handler>
void drainFifo (juce::AbstractFifo& fifo, const std::vector<LoudnessBlock>& storage, Handler&& handle)
{
    // The count is taken once, so records that arrive during the drain wait for the next one. The
    // scope has to outlive both loops, because its destructor is what hands the space back to the
    // writer.
    const int ready = fifo.getNumReady();
    const auto scope = fifo.read (ready);

    for (int i = 0; i < scope.blockSize1; ++i)
        handle (storage[(size_t) (scope.startIndex1 + i)]);

    // The ready records can wrap round the end of the storage. This second run holds the part that
    // starts again at the front, so the handler sees the records in the order they were written.
    for (int i = 0; i < scope.blockSize2; ++i)
        handle (storage[(size_t) (scope.startIndex2 + i)]);
}
}

// The storage has one record more than fifoRecords because an AbstractFifo always leaves one place
// free to tell full from empty.
ReferenceEngine::ReferenceEngine (MillisecondClock millisecondClock)
    : clock (std::move (millisecondClock)),
      outputFifoRecords ((size_t) fifoRecords + 1),
      referenceFifoRecords ((size_t) fifoRecords + 1)
{
    for (auto& value : outputMomentary)
        value = noLoudness;

    for (auto& value : referenceMomentary)
        value = noLoudness;

    for (auto& value : jobs->progress)
        value = 0.0f;

    // One over the limit, since appendToHistory pushes before it trims; neither history then needs
    // to reallocate.
    outputHistory.reserve (historyRecords + 1);
    referenceHistory.reserve (historyRecords + 1);
}

ReferenceEngine::~ReferenceEngine()
{
    // Set before the wait: loaders get this flag as their cancel flag, so a running load can give
    // up early instead of using up the 20 seconds.
    jobs->shuttingDown = true;
    pool.removeAllJobs (true, jobShutdownWaitMs);
}

//==============================================================================
void ReferenceEngine::prepare (double newRate, int /*maxBlockSize: blocks are measured in fixed chunks*/)
{
    // Kept because the seek positions of loaded slots are still in samples of the old rate.
    const double previousRate = sampleRate;
    // A rate that cannot be used becomes 0, which startLoadJob takes as not yet known.
    sampleRate = std::isfinite (newRate) && newRate > 0.0 ? newRate : 0.0;

    for (auto* filters : { &audio.outputFilters, &audio.referenceFilters })
        for (auto& filter : *filters)
            filter.setSampleRate (sampleRate);

    audio.blockLength = lengthForSeconds (sampleRate, 0.1, 4800);
    // Half-filled blocks were measured with the old filters and block length, so they cannot be
    // completed at the new rate.
    audio.outputBlock.drop();
    audio.referenceBlock.drop();
    restartHistories();

    const int subBlock = lengthForSeconds (sampleRate, 0.01, 480);

    for (auto* meters : { &audio.outputMeters, &audio.referenceMeters })
        for (auto& meter : *meters)
            meter.setSubBlockLength (subBlock);

    for (int channel = 0; channel < 2; ++channel)
    {
        outputMomentary[(size_t) channel] = noLoudness;
        referenceMomentary[(size_t) channel] = noLoudness;
    }

    // JUCE's smoothers take floor (rate × 0.02) steps and ignore a target set again.
    audio.outputTrimSmoother.reset (sampleRate, gainRampSeconds);
    audio.referenceGainSmoother.reset (sampleRate, gainRampSeconds);
    // Current and target are set together, so that playback starts at the right gain instead of
    // ramping towards it.
    audio.outputTrimSmoother.setCurrentAndTargetValue (gainOfDb (outputTrimDb.load()));
    audio.referenceGainSmoother.setCurrentAndTargetValue (
        sharedSlots[(size_t) std::clamp (selectedSlot.load(), 0, numSlots - 1)].referenceGain.load());
    audio.crossfade = 0.0f;

    // The tolerance keeps a rounding difference in the host's rate from reloading every file.
    const bool rateChanged = std::abs (sampleRate - previousRate) > 0.000001;

    for (int index = 0; index < numSlots; ++index)
    {
        auto& slot = slots[(size_t) index];
        const bool namesFile = slot.path.isNotEmpty();
        const bool active = slot.state == SlotState::loading || slot.state == SlotState::loaded;

        // Resident audio is only good for the rate it was loaded at, so loading and loaded slots
        // start over when the rate changes. A slot that waited for a rate starts even if the rate
        // is the same; empty and failed slots are left alone.
        if (! (namesFile && active && (rateChanged || slot.loadPending)))
            continue;

        if (slot.state == SlotState::loaded)
        {
            // The position is carried over in seconds: sample 96000 at 48000 Hz is 2 s, which
            // resetSlotAnalysis turns into sample 88200 at 44100 Hz. A slot that is still loading
            // skips this step and so keeps the position saved by an earlier rate change.
            slot.restorePosition = true;
            const auto seekTarget = sharedSlots[(size_t) index].seekTarget.load();
            slot.restoreSeconds = previousRate > 0.0 ? (double) seekTarget / previousRate : 0.0;
        }

        startLoadJob (index);
    }
}

// Empties what the short-term readouts are computed from and invalidates them at once, without
// waiting for the next poll. The integrated sums are not touched here; resetReadouts clears those
// itself.
void ReferenceEngine::restartHistories()
{
    outputHistory.clear();
    referenceHistory.clear();
    outputWindow.restart();
    outputShortTerm = noLoudness;
    outputShortTermValid = false;
    referenceShortTerm = noLoudness;
    referenceShortTermValid = false;
}

void ReferenceEngine::setReferenceLoader (ReferenceLoader newLoader)
{
    loader = std::move (newLoader);
}

//==============================================================================
bool ReferenceEngine::loadSlot (int index, const juce::File& file)
{
    // A refusal comes before any change, so the slot keeps what it had. A loader must have been
    // set by then.
    if (! isSlot (index) || ! isReferenceAudioFile (file) || loader == nullptr)
        return false;

    auto& slot = slots[(size_t) index];
    slot.path = file.getFullPathName();
    slot.libraryName.clear();
    // Cleared before startLoadJob, which derives the sync state from it. Dropping restorePosition
    // makes a newly chosen file start at its beginning, not at the old file's position.
    slot.syncOn = false;
    slot.restorePosition = false;
    startLoadJob (index);
    publishSlot (index);
    return true;
}

void ReferenceEngine::clearSlot (int index)
{
    if (! isSlot (index))
        return;

    auto& slot = slots[(size_t) index];
    // A load still running for this slot now carries an old generation, so installLoad will
    // discard its result and the slot stays empty.
    ++slot.generation;
    slot.loadPending = false;
    references.publish ((size_t) index, nullptr);
    slot.path.clear();
    slot.libraryName.clear();
    slot.syncOn = false;
    slot.state = SlotState::empty;
    slot.syncState = 0;
    slot.syncAttempt = 0;
    slot.syncSettled = false;
    slot.fileLoudness = noLoudness;
    slot.filePeak = -std::numeric_limits<double>::infinity();
    resetSlotAnalysis (index);
    sharedSlots[(size_t) index].syncOffsetValid = false;
    publishSlot (index);
}

void ReferenceEngine::selectSlot (int index)
{
    if (! isSlot (index))
        return;

    // Stored before publishSlot, which compares against it: choosing a slot that is not playable
    // thereby ends listening.
    selectedSlot = index;
    referenceWindow.restart();
    publishSlot (index);
}

void ReferenceEngine::setSlotSync (int index, bool on)
{
    if (! isSlot (index))
        return;

    auto& slot = slots[(size_t) index];
    slot.syncOn = on;
    slot.syncSettled = false;
    slot.syncAttempt = 0;
    // Only loaded audio can be searched. For a slot still loading, installLoad sets the state from
    // syncOn once the audio is there.
    slot.syncState = on && slot.state == SlotState::loaded ? 1 : 0;
    sharedSlots[(size_t) index].syncOffsetValid = false;
    publishSlot (index);
}

void ReferenceEngine::setOutputTrimDb (double db)
{
    // Values that are not finite are ignored and the old trim stays; others are clamped, so -55
    // becomes -40 and 3 becomes 0.
    if (std::isfinite (db))
        outputTrimDb = std::clamp (db, trimFloorDb, 0.0);
}

void ReferenceEngine::setReferenceTrimDb (double db)
{
    if (std::isfinite (db))
        referenceTrimDb = std::clamp (db, trimFloorDb, 0.0);
}

bool ReferenceEngine::seekSlot (int index, double fraction)
{
    if (! isSlot (index) || ! std::isfinite (fraction))
        return false;

    const auto& reference = references.get ((size_t) index);

    // A slot whose sync was found takes its position from the host, so a seek is refused, as it is
    // when there is no audio.
    if (slots[(size_t) index].syncState == 2 || reference == nullptr || reference->audio.getNumSamples() == 0)
        return false;

    auto& shared = sharedSlots[(size_t) index];
    const auto length = (double) reference->audio.getNumSamples();
    // A fraction of 0.25 in 1000000 samples gives 250000; a fraction of 1 gives the length itself,
    // one past the last sample. The target is written before the counter that announces it.
    shared.seekTarget = (std::int64_t) (length * std::clamp (fraction, 0.0, 1.0));
    ++shared.seekCounter;
    return true;
}

void ReferenceEngine::resetReadouts()
{
    outputGating.clear();

    for (auto& slot : slots)
    {
        slot.referenceGating.clear();
        slot.pairedOutputGating.clear();
    }

    restartHistories();

    // Records measured before the reset may still wait in the FIFOs. They carry the old count, and
    // the drains drop them for it, so they cannot leak into the cleared readouts.
    ++resetCounter;
    // The starting point from which releaseResetHold measures how long has been played since.
    samplesAtReset = samplesPlayed.load();
    justResetHold = true;

    for (int index = 0; index < numSlots; ++index)
        publishSlot (index);
}

//==============================================================================
void ReferenceEngine::startLoadJob (int index)
{
    auto& slot = slots[(size_t) index];
    // Results of earlier jobs for this slot are stale from here on, since installLoad accepts only
    // the current generation.
    ++slot.generation;
    references.publish ((size_t) index, nullptr);

    slot.syncState = slot.syncOn ? 1 : 0;
    slot.syncAttempt = 0;
    slot.syncSettled = false;
    sharedSlots[(size_t) index].syncOffsetValid = false;
    slot.state = SlotState::loading;
    jobs->progress[(size_t) index] = 0.0f;

    // Without a rate no job is started: the slot shows as loading until prepare brings a rate and
    // calls this again.
    slot.loadPending = ! (sampleRate > 0.0);

    if (slot.loadPending)
        return;

    // Counted before the job is queued, so that poll cannot read 0 while one is waiting.
    ++jobs->running;

    // The job works on copies and never touches the slot, which belongs to the message side; its
    // result comes back through the board, where poll collects it.
    pool.addJob ([board = jobs, load = loader, index, generation = slot.generation,
                  file = juce::File (slot.path), rate = sampleRate]
    {
        std::shared_ptr<const LoadedReference> reference;

        // Nothing may escape a pool job; a loader that throws has loaded nothing.
        try
        {
            // The cancel flag is the shutdown flag shared by all jobs. A load that is merely
            // superseded is not cancelled by it; its result is sorted out later by generation.
            if (load != nullptr)
                reference = load (file, rate, board->shuttingDown, board->progress[(size_t) index]);
        }
        catch (...)
        {
            reference = nullptr;
        }

        // The result is queued before the count falls, both under the lock, so a count of 0 means
        // that no result is still on its way.
        const juce::ScopedLock sl (board->lock);
        board->finishedLoads.push_back ({ index, generation, std::move (reference) });
        --board->running;
    });
}

void ReferenceEngine::installLoad (FinishedLoad& finished)
{
    auto& slot = slots[(size_t) finished.slot];

    // The slot was cleared or loaded again while this job ran, so its result must not overwrite
    // the newer state.
    if (finished.generation != slot.generation)
    {
        references.retire (std::move (finished.reference));
        return;
    }

    if (finished.reference == nullptr)
        return;

    if (finished.reference->kind == ReferenceLoadKind::cancelled)
    {
        references.retire (std::move (finished.reference));
        return;
    }

    slot.state = stateForKind (finished.reference->kind);

    if (slot.state != SlotState::loaded)
    {
        // The saved position belonged to the load that failed and must not be applied to a later
        // one.
        slot.restorePosition = false;
        references.retire (std::move (finished.reference));
        publishSlot (finished.slot);
        return;
    }

    const auto& reference = *finished.reference;
    slot.fileLoudness = reference.integratedValid ? reference.integratedLufs : noLoudness;
    slot.filePeak = reference.truePeakDb;
    slot.syncState = slot.syncOn ? 1 : 0;
    slot.syncAttempt = 0;
    slot.syncSettled = false;
    resetSlotAnalysis (finished.slot);
    publishSlot (finished.slot);

    // Last: the audio thread never sees a half-installed slot.
    references.publish ((size_t) finished.slot, std::move (finished.reference));
}

void ReferenceEngine::resetSlotAnalysis (int index)
{
    auto& slot = slots[(size_t) index];
    auto& shared = sharedSlots[(size_t) index];
    slot.referenceGating.clear();
    slot.pairedOutputGating.clear();
    // After a reload for a new rate, play resumes at the same time in the track: 2 s at 44100 Hz
    // is sample 88200. Otherwise it starts at 0. The flag is cleared below, so a saved position is
    // used once.
    shared.seekTarget = slot.restorePosition ? std::llround (slot.restoreSeconds * sampleRate) : 0;
    ++shared.seekCounter;
    slot.restorePosition = false;
    forgetSlotHistory (index);

    if (index == selectedSlot.load())
        referenceWindow.restart();

    shared.referencePeakMax = 0.0f;
    // Marks everything measured on the previous content as old: drainReferenceBlocks drops its
    // records, and getReferencePeakMax reports 0 until the new generation has been seen.
    ++shared.contentGeneration;
}

void ReferenceEngine::forgetSlotHistory (int index)
{
    // Only this slot's records go; those of the other slots stay, in their order.
    referenceHistory.erase (std::remove_if (referenceHistory.begin(), referenceHistory.end(),
                                            [index] (const LoudnessBlock& r) { return r.slot == index; }),
                            referenceHistory.end());
}

void ReferenceEngine::publishSlot (int index)
{
    const auto& slot = slots[(size_t) index];
    auto& shared = sharedSlots[(size_t) index];
    shared.syncOnForAudio = slot.syncOn;
    // State 3 alone is not enough: the search counts as given up only once it has settled.
    shared.syncGaveUp = slot.syncState == 3 && slot.syncSettled;
    shared.playable = slot.state == SlotState::loaded; // a loaded slot always holds its reference

    // Losing the audio of a slot that is not selected leaves listening alone. As poll publishes
    // each slot every time, a selected slot that stops being playable is caught there at the
    // latest.
    if (! shared.playable.load() && index == selectedSlot.load())
        stopListening();
}

void ReferenceEngine::stopListening() noexcept
{
    listening = false;
    listenEngaged = false;
}

bool ReferenceEngine::toggleListen()
{
    // Switching off always succeeds. Switching on needs a playable selected slot and a playing
    // host, and the result tells whether the toggle took effect.
    if (listening.load())
    {
        stopListening();
        return true;
    }

    const int selected = std::clamp (selectedSlot.load(), 0, numSlots - 1);

    if (! sharedSlots[(size_t) selected].playable.load() || ! hostPlaying.load())
        return false;

    listening = true;
    return true;
}

//==============================================================================
void ReferenceEngine::poll()
{
    const double now = clock();

    // A host that stops calling process while playing counts as stopped.
    if (hostPlaying.load() && now - lastProcessMs.load() > hostStoppedAfterMs && ! inProcess.load())
    {
        // Reached after more than 300 ms without a process call; the inProcess test spares a host
        // whose single call is taking that long.
        hostPlaying = false;
        hostStopped = true;
        stopListening();
    }

    // The finished loads are swapped out under the lock and installed after it, so a pool job
    // never has to wait for an installation.
    std::vector<FinishedLoad> loads;

    {
        const juce::ScopedLock sl (jobs->lock);
        loads.swap (jobs->finishedLoads);
    }

    // Installing comes before draining, because it raises the content generation: records of the
    // replaced audio are then recognised as old in this same poll.
    for (auto& finished : loads)
        installLoad (finished);

    drainOutputBlocks();
    drainReferenceBlocks();
    advanceLevelHistory();
    // Runs after the drains so that the readouts include the records just taken; the hold is
    // checked next, from the same fresh counts.
    updateShortTermReadouts();
    releaseResetHold();

    for (int index = 0; index < numSlots; ++index)
        publishSlot (index);

    // A job may still read what it was given (it shares it, but the order of release stays simple).
    if (jobs->running.load() == 0)
        references.collect (now);
}

void ReferenceEngine::drainOutputBlocks()
{
    const auto current = resetCounter.load();

    drainFifo (outputFifo, outputFifoRecords, [&] (const LoudnessBlock& record)
    {
        if (record.resetCounter != current)
            return;

        appendToHistory (outputHistory, record);

        // Not every record completes a gating value, so the integrated sum grows only when the
        // window returns one.
        if (const auto block = outputWindow.add (gatingRecordOf (record)))
            outputGating.add (block->meanSquare);
    });
}

void ReferenceEngine::drainReferenceBlocks()
{
    const auto current = resetCounter.load();

    drainFifo (referenceFifo, referenceFifoRecords, [&] (const LoudnessBlock& record)
    {
        // The slot test has to come first, as the last condition uses the slot as an index.
        if (! isSlot (record.slot) || record.resetCounter != current
            || record.contentGeneration != sharedSlots[(size_t) record.slot].contentGeneration.load())
            return;

        // Kept even when the reference was only partly present; such records are left out of the
        // integrated sums below.
        appendToHistory (referenceHistory, record);

        // Only blocks with the reference present throughout are rated, and the output beside them.
        if (! record.fullyPresent)
        {
            // Restarting keeps a gating value from joining records on either side of the gap.
            referenceWindow.restart();
            return;
        }

        if (const auto block = referenceWindow.add (pairedGatingRecordOf (record)))
        {
            auto& slot = slots[(size_t) record.slot];
            // Both sums are fed from the same block, so the reference and the paired output are
            // always rated over the same stretches of time.
            slot.referenceGating.add (block->meanSquare);
            slot.pairedOutputGating.add (block->pairedMeanSquare);
        }
    });
}

void ReferenceEngine::updateShortTermReadouts()
{
    const int keep = readoutSlow.load() ? shortTermValuesSlow : shortTermValuesFast;
    const int selected = selectedSlot.load();

    // Holds pointers into the histories, which is sound only because nothing is added or erased
    // before the readouts are computed.
    std::vector<const LoudnessBlock*> run;
    run.reserve (historyRecords);

    for (const auto& record : outputHistory)
        run.push_back (&record);

    const auto output = shortTermOf (run, keep);
    run.clear();

    // The history mixes the records of all slots, so those of the selected one are picked out
    // first.
    for (const auto& record : referenceHistory)
        if (record.slot == selected)
            run.push_back (&record);

    const auto reference = shortTermOf (run, keep);

    outputShortTerm = output.lufs;
    outputShortTermValid = output.valid;
    referenceShortTerm = reference.lufs;
    referenceShortTermValid = reference.valid;
}

void ReferenceEngine::releaseResetHold()
{
    // The hold outlasts the first blocks after a reset: it needs enough output blocks for an
    // integrated value, and then either a settled reference or enough play.
    if (! justResetHold || outputGating.getCount() < minimumIntegratedBlocks)
        return;

    const auto& slot = slots[(size_t) selectedSlot.load()];
    // A slot without loaded audio will deliver no blocks, so there is nothing to wait for.
    const bool referenceSettled = slot.state != SlotState::loaded
                                  || slot.referenceGating.getCount() >= minimumIntegratedBlocks;
    // The way out when the reference stays too short of blocks: 8 s at 48000 Hz is 384000 samples
    // since the reset.
    const bool playedLongEnough = (double) (samplesPlayed.load() - samplesAtReset) >= holdReleaseSeconds * sampleRate;

    if (referenceSettled || playedLongEnough)
        justResetHold = false;
}

//==============================================================================
LoudnessReadout ReferenceEngine::getOutputShortTerm() const noexcept
{
    return { outputShortTerm.load(), outputShortTermValid.load() };
}

LoudnessReadout ReferenceEngine::getReferenceShortTerm() const noexcept
{
    return { referenceShortTerm.load(), referenceShortTermValid.load() };
}

LoudnessReadout ReferenceEngine::getOutputIntegrated() const
{
    const auto& slot = slots[(size_t) selectedSlot.load()];

    // Prefers the output rated only where the reference was present, so that the two integrated
    // values compare like with like. If either sum is too short, or gating leaves nothing, the
    // whole output since the reset is used instead.
    if (slot.state == SlotState::loaded && slot.pairedOutputGating.getCount() >= minimumIntegratedBlocks
        && slot.referenceGating.getCount() >= minimumIntegratedBlocks)
        if (const auto paired = slot.pairedOutputGating.integratedLoudness())
            return { *paired, true };

    if (outputGating.getCount() >= minimumIntegratedBlocks)
        if (const auto whole = outputGating.integratedLoudness())
            return { *whole, true };

    return {};
}

LoudnessReadout ReferenceEngine::getReferenceIntegrated() const
{
    const auto& slot = slots[(size_t) selectedSlot.load()];

    // Needs the same minimum of blocks as the output, and a slot that is reloading shows no value.
    if (slot.state == SlotState::loaded && slot.referenceGating.getCount() >= minimumIntegratedBlocks)
        if (const auto value = slot.referenceGating.integratedLoudness())
            return { *value, true };

    return {};
}

double ReferenceEngine::getOutputMomentary (int channel) const noexcept
{
    // Any channel above 0 reads the second value and any other the first, so no index can go out
    // of range.
    return outputMomentary[channel > 0 ? 1u : 0u].load();
}

double ReferenceEngine::getReferenceMomentary (int channel) const noexcept
{
    return referenceMomentary[channel > 0 ? 1u : 0u].load();
}

float ReferenceEngine::getReferencePeakMax (int index) const noexcept
{
    if (! isSlot (index))
        return 0.0f;

    const auto& shared = sharedSlots[(size_t) index];
    // The maximum belongs to the current content only if the generation seen matches the present
    // one; after a new load it reads as 0 until then, instead of showing the former file's peak.
    const auto seen = shared.contentGenerationSeen.load();
    const auto peak = shared.referencePeakMax.load();
    return seen == shared.contentGeneration.load() ? peak : 0.0f;
}

SlotState ReferenceEngine::getSlotState (int index) const noexcept
{
    // An index outside the slots reads as an empty slot.
    return isSlot (index) ? slots[(size_t) index].state : SlotState::empty;
}

std::int64_t ReferenceEngine::getSlotPlayPosition (int index) const noexcept
{
    return isSlot (index) ? sharedSlots[(size_t) index].playPosition.load() : 0;
}
}
