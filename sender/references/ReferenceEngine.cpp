#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
constexpr double trimFloorDb = -40.0;
constexpr double hostStoppedAfterMs = 300.0;
constexpr double audioIdleAfterMs = 1000.0;
constexpr int jobShutdownWaitMs = 20000;
constexpr int shortTermValuesFast = 30;
constexpr int shortTermValuesSlow = 100;
constexpr double holdReleaseSeconds = 8.0;
constexpr int measureChunk = 256;

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** Host timeline arithmetic that wraps instead of overflowing on absurd positions. */
inline std::int64_t wrappingAdd (std::int64_t a, std::int64_t b) noexcept
{
    return (std::int64_t) ((std::uint64_t) a + (std::uint64_t) b);
}

int lengthForSeconds (double sampleRate, double seconds, int fallback) noexcept
{
    if (! (sampleRate > 0.0))
        return fallback;

    return (int) std::max (1.0, std::min (std::round (sampleRate * seconds), 1.0e9));
}

SlotState stateForKind (ReferenceLoadKind kind) noexcept
{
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

/** Gating values of a run of 100 ms records: four in a row without a break make one. */
std::vector<double> gatingValuesOf (const std::vector<const LoudnessBlock*>& run)
{
    std::vector<double> values;

    for (size_t i = 0; i + 3 < run.size(); ++i)
        if (run[i + 1]->continuous && run[i + 2]->continuous && run[i + 3]->continuous)
            values.push_back ((run[i]->meanSquare + run[i + 1]->meanSquare + run[i + 2]->meanSquare
                               + run[i + 3]->meanSquare)
                              / 4.0);

    return values;
}

LoudnessReadout shortTermOf (const std::vector<const LoudnessBlock*>& run, int keep)
{
    const auto values = gatingValuesOf (run);
    const size_t first = values.size() > (size_t) keep ? values.size() - (size_t) keep : 0;
    const auto gated = gatedLoudness (values.data() + first, values.size() - first);

    if (gated && gated->aboveAbsoluteGate >= ReferenceEngine::minimumShortTermValues)
        return { gated->lufs, true };

    return {};
}

void appendToHistory (std::vector<LoudnessBlock>& history, const LoudnessBlock& record)
{
    history.push_back (record);

    if (history.size() > (size_t) ReferenceEngine::historyRecords)
        history.erase (history.begin(), history.end() - ReferenceEngine::historyRecords);
}

template <typename Handler>
void drainFifo (juce::AbstractFifo& fifo, const std::vector<LoudnessBlock>& storage, Handler&& handle)
{
    const int ready = fifo.getNumReady();
    const auto scope = fifo.read (ready);

    for (int i = 0; i < scope.blockSize1; ++i)
        handle (storage[(size_t) (scope.startIndex1 + i)]);

    for (int i = 0; i < scope.blockSize2; ++i)
        handle (storage[(size_t) (scope.startIndex2 + i)]);
}

void pushRecord (juce::AbstractFifo& fifo, std::vector<LoudnessBlock>& storage, const LoudnessBlock& record) noexcept
{
    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        storage[(size_t) scope.startIndex1] = record;
    else if (scope.blockSize2 > 0)
        storage[(size_t) scope.startIndex2] = record;
}
}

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

    outputHistory.reserve (historyRecords + 1);
    referenceHistory.reserve (historyRecords + 1);
}

ReferenceEngine::~ReferenceEngine()
{
    jobs->shuttingDown = true;
    pool.removeAllJobs (true, jobShutdownWaitMs);

    for (auto& slot : slots)
        slot.liveReference = nullptr;
}

//==============================================================================
void ReferenceEngine::prepare (double newRate, int /*maxBlockSize: blocks are measured in fixed chunks*/)
{
    const double previousRate = sampleRate;
    sampleRate = std::isfinite (newRate) && newRate > 0.0 ? newRate : 0.0;

    for (auto* filters : { &audio.outputFilters, &audio.referenceFilters })
        for (auto& filter : *filters)
            filter.setSampleRate (sampleRate);

    audio.blockLength = lengthForSeconds (sampleRate, 0.1, 4800);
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

    const bool rateChanged = std::abs (sampleRate - previousRate) > 0.000001;

    for (int index = 0; index < numSlots; ++index)
    {
        auto& slot = slots[(size_t) index];
        const bool namesFile = slot.path.isNotEmpty();
        const bool active = slot.state == SlotState::loading || slot.state == SlotState::loaded;

        if (! (namesFile && active && (rateChanged || slot.loadPending)))
            continue;

        if (slot.state == SlotState::loaded)
        {
            slot.restorePosition = true;
            slot.restoreSeconds = previousRate > 0.0 ? (double) slot.seekTarget.load() / previousRate : 0.0;
        }

        startLoadJob (index);
    }
}

void ReferenceEngine::restartHistories()
{
    outputHistory.clear();
    referenceHistory.clear();
    outputWindow.count = 0;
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
    if (! isSlot (index) || ! isReferenceAudioFile (file) || loader == nullptr)
        return false;

    auto& slot = slots[(size_t) index];
    slot.path = file.getFullPathName();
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
    ++slot.generation;
    slot.loadPending = false;
    slot.liveReference = nullptr;
    retireReference (std::move (slot.reference));
    slot.path.clear();
    slot.syncOn = false;
    slot.state = SlotState::empty;
    slot.syncState = 0;
    slot.syncAttempt = 0;
    slot.syncSettled = false;
    slot.fileLoudness = noLoudness;
    slot.filePeak = -std::numeric_limits<double>::infinity();
    resetSlotAnalysis (index);
    slot.syncOffsetValid = false;
    publishSlot (index);
}

void ReferenceEngine::selectSlot (int index)
{
    if (! isSlot (index))
        return;

    selectedSlot = index;
    referenceWindow.count = 0;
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
    slot.syncState = on && slot.state == SlotState::loaded ? 1 : 0;
    slot.syncOffsetValid = false;
    publishSlot (index);
}

void ReferenceEngine::setOutputTrimDb (double db)
{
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

    auto& slot = slots[(size_t) index];

    if (slot.syncState == 2 || slot.reference == nullptr || slot.reference->audio.getNumSamples() == 0)
        return false;

    const auto length = (double) slot.reference->audio.getNumSamples();
    slot.seekTarget = (std::int64_t) (length * std::clamp (fraction, 0.0, 1.0));
    ++slot.seekCounter;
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

    ++resetCounter;
    samplesAtReset = samplesPlayed.load();
    justResetHold = true;

    for (int index = 0; index < numSlots; ++index)
        publishSlot (index);
}

//==============================================================================
void ReferenceEngine::startLoadJob (int index)
{
    auto& slot = slots[(size_t) index];
    ++slot.generation;
    slot.liveReference = nullptr;
    retireReference (std::move (slot.reference));

    slot.syncState = slot.syncOn ? 1 : 0;
    slot.syncAttempt = 0;
    slot.syncSettled = false;
    slot.syncOffsetValid = false;
    slot.state = SlotState::loading;
    jobs->progress[(size_t) index] = 0.0f;

    slot.loadPending = ! (sampleRate > 0.0);

    if (slot.loadPending)
        return;

    ++jobs->running;

    pool.addJob ([board = jobs, load = loader, index, generation = slot.generation,
                  file = juce::File (slot.path), rate = sampleRate]
    {
        std::shared_ptr<const LoadedReference> reference;

        if (load != nullptr)
            reference = load (file, rate, board->shuttingDown, board->progress[(size_t) index]);

        const juce::ScopedLock sl (board->lock);
        board->finishedLoads.push_back ({ index, generation, std::move (reference) });
        --board->running;
    });
}

void ReferenceEngine::installLoad (FinishedLoad& finished)
{
    auto& slot = slots[(size_t) finished.slot];

    if (finished.generation != slot.generation)
    {
        retireReference (std::move (finished.reference));
        return;
    }

    if (finished.reference == nullptr)
        return;

    if (finished.reference->kind == ReferenceLoadKind::cancelled)
    {
        retireReference (std::move (finished.reference));
        return;
    }

    slot.state = stateForKind (finished.reference->kind);

    if (slot.state != SlotState::loaded)
    {
        slot.restorePosition = false;
        retireReference (std::move (finished.reference));
        publishSlot (finished.slot);
        return;
    }

    slot.reference = std::move (finished.reference);
    slot.fileLoudness = slot.reference->integratedValid ? slot.reference->integratedLufs : noLoudness;
    slot.filePeak = slot.reference->truePeakDb;
    slot.syncState = slot.syncOn ? 1 : 0;
    slot.syncAttempt = 0;
    slot.syncSettled = false;
    resetSlotAnalysis (finished.slot);
    publishSlot (finished.slot);

    // Last: the audio thread never sees a half-installed slot.
    slot.liveReference = slot.reference.get();
}

void ReferenceEngine::retireReference (std::shared_ptr<const LoadedReference> reference)
{
    if (reference != nullptr)
        retired.push_back ({ std::move (reference), audioStep.load() + 2 });
}

void ReferenceEngine::resetSlotAnalysis (int index)
{
    auto& slot = slots[(size_t) index];
    slot.referenceGating.clear();
    slot.pairedOutputGating.clear();
    slot.seekTarget = slot.restorePosition ? std::llround (slot.restoreSeconds * sampleRate) : 0;
    ++slot.seekCounter;
    slot.restorePosition = false;
    forgetSlotHistory (index);

    if (index == selectedSlot.load())
        referenceWindow.count = 0;

    slot.referencePeakMax = 0.0f;
    ++slot.contentGeneration;
}

void ReferenceEngine::forgetSlotHistory (int index)
{
    referenceHistory.erase (std::remove_if (referenceHistory.begin(), referenceHistory.end(),
                                            [index] (const LoudnessBlock& r) { return r.slot == index; }),
                            referenceHistory.end());
}

void ReferenceEngine::publishSlot (int index)
{
    auto& slot = slots[(size_t) index];
    slot.syncOnForAudio = slot.syncOn;
    slot.syncGaveUp = slot.syncState == 3 && slot.syncSettled;
    slot.playable = slot.state == SlotState::loaded && slot.reference != nullptr;
}

//==============================================================================
void ReferenceEngine::poll()
{
    const double now = clock();

    // A host that stops calling process while playing counts as stopped.
    if (hostPlaying.load() && now - lastProcessMs.load() > hostStoppedAfterMs && ! inProcess.load())
    {
        hostPlaying = false;
        hostStopped = true;
    }

    std::vector<FinishedLoad> loads;

    {
        const juce::ScopedLock sl (jobs->lock);
        loads.swap (jobs->finishedLoads);
    }

    for (auto& finished : loads)
        installLoad (finished);

    drainOutputBlocks();
    drainReferenceBlocks();
    updateShortTermReadouts();
    releaseResetHold();

    for (int index = 0; index < numSlots; ++index)
        publishSlot (index);

    releaseRetired (now);
}

void ReferenceEngine::drainOutputBlocks()
{
    const auto current = resetCounter.load();

    drainFifo (outputFifo, outputFifoRecords, [&] (const LoudnessBlock& record)
    {
        if (record.resetCounter != current)
            return;

        appendToHistory (outputHistory, record);

        if (! record.continuous)
        {
            outputWindow.records[0] = record;
            outputWindow.count = 1;
            return;
        }

        if (outputWindow.count < 3)
        {
            outputWindow.records[(size_t) outputWindow.count++] = record;
            return;
        }

        auto& w = outputWindow.records;
        outputGating.add ((w[0].meanSquare + w[1].meanSquare + w[2].meanSquare + record.meanSquare) / 4.0);
        w[0] = w[1];
        w[1] = w[2];
        w[2] = record;
    });
}

void ReferenceEngine::drainReferenceBlocks()
{
    const auto current = resetCounter.load();

    drainFifo (referenceFifo, referenceFifoRecords, [&] (const LoudnessBlock& record)
    {
        if (! isSlot (record.slot) || record.resetCounter != current
            || record.contentGeneration != slots[(size_t) record.slot].contentGeneration.load())
            return;

        appendToHistory (referenceHistory, record);
        auto& window = referenceWindow;

        if (! record.fullyPresent)
        {
            window.count = 0;
            return;
        }

        if (! record.continuous || (window.count > 0 && window.records[(size_t) window.count - 1].slot != record.slot))
            window.count = 0;

        if (window.count < 3)
        {
            window.records[(size_t) window.count++] = record;
            return;
        }

        auto& w = window.records;
        auto& slot = slots[(size_t) record.slot];
        slot.referenceGating.add ((w[0].meanSquare + w[1].meanSquare + w[2].meanSquare + record.meanSquare) / 4.0);
        slot.pairedOutputGating.add (
            (w[0].outputMeanSquare + w[1].outputMeanSquare + w[2].outputMeanSquare + record.outputMeanSquare) / 4.0);
        w[0] = w[1];
        w[1] = w[2];
        w[2] = record;
    });
}

void ReferenceEngine::updateShortTermReadouts()
{
    const int keep = readoutSlow.load() ? shortTermValuesSlow : shortTermValuesFast;
    const int selected = selectedSlot.load();

    std::vector<const LoudnessBlock*> run;
    run.reserve (historyRecords);

    for (const auto& record : outputHistory)
        run.push_back (&record);

    const auto output = shortTermOf (run, keep);
    run.clear();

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
    if (! justResetHold || outputGating.getCount() < minimumIntegratedBlocks)
        return;

    const auto& slot = slots[(size_t) selectedSlot.load()];
    const bool referenceSettled = slot.state != SlotState::loaded
                                  || slot.referenceGating.getCount() >= minimumIntegratedBlocks;
    const bool playedLongEnough = (double) (samplesPlayed.load() - samplesAtReset) >= holdReleaseSeconds * sampleRate;

    if (referenceSettled || playedLongEnough)
        justResetHold = false;
}

void ReferenceEngine::releaseRetired (double nowMs)
{
    // A job may still read what it was given (it shares it, but the order of release stays simple).
    if (jobs->running.load() != 0 || retired.empty())
        return;

    // Read after the pointers were cleared; process marks itself before it reads one.
    const bool processing = inProcess.load();
    const auto step = audioStep.load();
    const bool idle = ! processing && (step == 0 || nowMs - lastProcessMs.load() > audioIdleAfterMs);

    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const RetiredReference& r) { return idle || r.stamp < step; }),
                   retired.end());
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

    if (slot.state == SlotState::loaded && slot.referenceGating.getCount() >= minimumIntegratedBlocks)
        if (const auto value = slot.referenceGating.integratedLoudness())
            return { *value, true };

    return {};
}

double ReferenceEngine::getOutputMomentary (int channel) const noexcept
{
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

    const auto& slot = slots[(size_t) index];
    const auto seen = slot.contentGenerationSeen.load();
    const auto peak = slot.referencePeakMax.load();
    return seen == slot.contentGeneration.load() ? peak : 0.0f;
}

SlotState ReferenceEngine::getSlotState (int index) const noexcept
{
    return isSlot (index) ? slots[(size_t) index].state : SlotState::empty;
}

std::int64_t ReferenceEngine::getSlotPlayPosition (int index) const noexcept
{
    return isSlot (index) ? slots[(size_t) index].playPosition.load() : 0;
}

//==============================================================================
void ReferenceEngine::restartReferenceDetectors() noexcept
{
    for (auto& detector : audio.referencePeaks)
        detector.restartWarmUp();
}

void ReferenceEngine::process (float* left, float* right, int numSamples, const EnginePlayState& play) noexcept
{
    // Marked before any slot's reference is read: the message side clears the pointer first and
    // then checks this mark before it frees anything.
    inProcess = true;
    lastProcessMs = clock();

    auto& a = audio;
    const int n = std::max (0, numSamples);
    const bool playing = play.playing;

    if (hostStopped.exchange (false))
    {
        a.previousPlayed = false;
        a.previousHadTime = false;
    }

    if (a.previousPlayed && ! playing)
    {
        for (auto* detectors : { &a.outputPeaks, &a.referencePeaks })
            for (auto& detector : *detectors)
                detector.restartWarmUp();
    }

    hostPlaying = playing;

    const bool continuous = playing && play.hasTime && a.previousHadTime && play.timeInSamples == a.expectedTime;

    if (playing && (! a.previousPlayed || ! continuous))
    {
        a.samplesSincePlay = 0;
        ++playRun;

        for (int index = 0; index < numSlots; ++index)
        {
            a.seekCounterSeen[(size_t) index] = slots[(size_t) index].seekCounter.load();
            a.freeRunStart[(size_t) index] = slots[(size_t) index].seekTarget.load();
        }
    }

    // 100 ms blocks only ever span a continuous timeline.
    if (! continuous)
    {
        a.outputBlock.drop();
        a.referenceBlock.drop();
    }

    const int selected = std::clamp (selectedSlot.load(), 0, numSlots - 1);
    auto& slot = slots[(size_t) selected];

    if (selected != a.selectedSeen)
    {
        a.selectedSeen = selected;
        restartReferenceDetectors();
        a.referenceBlock.drop();
    }

    const auto content = slot.contentGeneration.load();

    if (content != a.contentSeen[(size_t) selected])
    {
        a.contentSeen[(size_t) selected] = content;
        a.runningReferencePeak[(size_t) selected] = 0.0f;
        restartReferenceDetectors();
    }

    const auto seekCount = slot.seekCounter.load();

    if (seekCount != a.seekCounterSeen[(size_t) selected])
    {
        a.seekCounterSeen[(size_t) selected] = seekCount;
        a.freeRunStart[(size_t) selected] = slot.seekTarget.load() - (playing ? (std::int64_t) a.samplesSincePlay : 0);
    }

    // Read once for the whole block.
    ReferenceSpan span;
    span.reference = slot.liveReference.load();
    const bool synced = slot.syncOffsetValid.load();
    const auto syncOffset = slot.syncOffset.load();
    span.head = synced ? wrappingAdd (syncOffset, play.timeInSamples)
                       : wrappingAdd (a.freeRunStart[(size_t) selected], (std::int64_t) a.samplesSincePlay);
    span.plays = span.reference != nullptr && playing && (! synced || play.hasTime);
    span.trusted = synced || ! slot.syncOnForAudio.load()
                   || (slot.syncGaveUp.load() && slot.settledRun.load() == playRun.load());

    const auto resets = resetCounter.load();

    if (resets != a.resetSeen)
    {
        a.resetSeen = resets;
        a.runningOutputPeak = 0.0f;
        a.runningReferencePeak.fill (0.0f);

        for (auto* detectors : { &a.outputPeaks, &a.referencePeaks })
            for (auto& detector : *detectors)
                detector.restartWarmUp();

        a.outputBlock.drop();
        a.referenceBlock.drop();
        outputPeakMax = 0.0f;

        for (auto& s : slots)
            s.referencePeakMax = 0.0f;
    }

    if (playing)
    {
        measure (left, right, n, span, play, selected);
    }
    else
    {
        for (auto* meters : { &a.outputMeters, &a.referenceMeters })
            for (auto& meter : *meters)
                meter.clear();

        a.outputBlock.drop();
        a.referenceBlock.drop();

        for (int channel = 0; channel < 2; ++channel)
        {
            outputMomentary[(size_t) channel] = noLoudness;
            referenceMomentary[(size_t) channel] = noLoudness;
        }
    }

    if (span.reference != nullptr)
    {
        const auto length = (std::int64_t) span.reference->audio.getNumSamples();
        auto position = slot.playPosition.load();

        if (span.plays)
            position = wrappingAdd (span.head, n);
        else if (! synced)
            position = slot.seekTarget.load();
        else if (play.hasTime)
            position = wrappingAdd (syncOffset, play.timeInSamples);

        slot.playPosition = std::clamp (position, (std::int64_t) 0, length);
    }

    if (playing)
    {
        a.samplesSincePlay += (std::uint64_t) n;
        samplesPlayed += (std::uint64_t) n;
    }

    a.expectedTime = wrappingAdd (play.timeInSamples, n);
    a.previousHadTime = playing && play.hasTime;
    a.previousPlayed = playing;
    ++audioStep;
    inProcess = false;
}

void ReferenceEngine::measure (const float* left, const float* right, int numSamples, const ReferenceSpan& span,
                               const EnginePlayState& play, int selected) noexcept
{
    auto& a = audio;
    float outL[measureChunk], outR[measureChunk], refL[measureChunk], refR[measureChunk];
    std::array<float, 4> blockPeaks {};
    bool outputCompleted = false, referenceCompleted = false;

    const float* referenceLeft = nullptr;
    const float* referenceRight = nullptr;
    std::int64_t referenceLength = 0;

    if (span.plays)
    {
        const auto& buffer = span.reference->audio;
        referenceLength = buffer.getNumSamples();
        referenceLeft = buffer.getReadPointer (0);
        referenceRight = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    }

    for (int start = 0; start < numSamples; start += measureChunk)
    {
        const int count = std::min (measureChunk, numSamples - start);

        // Samples that are not finite are measured as 0; the audio itself is left alone.
        for (int i = 0; i < count; ++i)
        {
            outL[i] = finiteOrZero (left[start + i]);
            outR[i] = finiteOrZero (right[start + i]);
        }

        // The reference samples of this chunk: [presentBegin, presentEnd) lie inside the file.
        const auto first = wrappingAdd (span.head, start);
        int presentBegin = 0, presentEnd = 0;

        if (referenceLeft != nullptr && first < referenceLength && first > -(std::int64_t) count)
        {
            presentBegin = first < 0 ? (int) -first : 0;
            presentEnd = (int) std::min ((std::int64_t) count, referenceLength - first);
        }

        std::fill (refL, refL + count, 0.0f);
        std::fill (refR, refR + count, 0.0f);

        for (int i = presentBegin; i < presentEnd; ++i)
        {
            refL[i] = finiteOrZero (referenceLeft[first + i]);
            refR[i] = finiteOrZero (referenceRight[first + i]);
        }

        blockPeaks[0] = std::max (blockPeaks[0], a.outputPeaks[0].measureBlock (outL, count));
        blockPeaks[1] = std::max (blockPeaks[1], a.outputPeaks[1].measureBlock (outR, count));
        blockPeaks[2] = std::max (blockPeaks[2], a.referencePeaks[0].measureBlock (refL, count));
        blockPeaks[3] = std::max (blockPeaks[3], a.referencePeaks[1].measureBlock (refR, count));

        for (int i = 0; i < count; ++i)
        {
            const double oL = a.outputFilters[0].process (outL[i]);
            const double oR = a.outputFilters[1].process (outR[i]);
            const double rL = a.referenceFilters[0].process (refL[i]);
            const double rR = a.referenceFilters[1].process (refR[i]);
            const double outputSquares = oL * oL + oR * oR;
            const double referenceSquares = rL * rL + rR * rR;

            outputCompleted |= a.outputMeters[0].add (oL * oL);
            a.outputMeters[1].add (oR * oR);
            referenceCompleted |= a.referenceMeters[0].add (rL * rL);
            a.referenceMeters[1].add (rR * rR);

            const auto time = wrappingAdd (play.timeInSamples, start + i);

            if (a.outputBlock.add (outputSquares, time, play.hasTime, a.blockLength))
                pushRecord (outputFifo, outputFifoRecords, completeBlock (a.outputBlock, selected));

            a.referenceBlock.outputSum += outputSquares;

            if (span.trusted && i >= presentBegin && i < presentEnd)
                ++a.referenceBlock.presentCount;

            if (a.referenceBlock.add (referenceSquares, time, play.hasTime, a.blockLength))
                pushRecord (referenceFifo, referenceFifoRecords, completeBlock (a.referenceBlock, selected));
        }
    }

    if (outputCompleted)
        for (int channel = 0; channel < 2; ++channel)
            outputMomentary[(size_t) channel] = a.outputMeters[(size_t) channel].loudness();

    if (referenceCompleted)
        for (int channel = 0; channel < 2; ++channel)
            referenceMomentary[(size_t) channel] = a.referenceMeters[(size_t) channel].loudness();

    a.runningOutputPeak = std::max ({ a.runningOutputPeak, blockPeaks[0], blockPeaks[1] });
    outputPeakMax = a.runningOutputPeak;

    if (span.reference != nullptr)
    {
        auto& running = a.runningReferencePeak[(size_t) selected];
        running = std::max ({ running, blockPeaks[2], blockPeaks[3] });
        auto& slot = slots[(size_t) selected];
        slot.contentGenerationSeen = a.contentSeen[(size_t) selected];
        slot.referencePeakMax = running;
    }
}

LoudnessBlock ReferenceEngine::completeBlock (BlockAccumulator& b, int selected) noexcept
{
    const auto length = (double) audio.blockLength;
    LoudnessBlock record;
    record.meanSquare = b.sum / length;
    record.startTime = b.startTime;
    record.continuous = b.continuity;
    record.hasTime = b.hasTime;
    record.slot = selected;
    record.resetCounter = audio.resetSeen;
    record.contentGeneration = audio.contentSeen[(size_t) selected];
    record.outputMeanSquare = b.outputSum / length; // 0 for output blocks, which sum no output of their own
    record.fullyPresent = b.presentCount == audio.blockLength;

    // The next block follows this one without a break.
    b.continuity = true;
    b.sum = b.outputSum = 0.0;
    b.count = b.presentCount = 0;
    return record;
}
}
