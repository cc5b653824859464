// The reference engine's audio side: process and its steps, the measuring, the 100 ms blocks it
// completes, and the mix of the reference into the output. Nothing here locks, allocates or frees.

#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
// Measuring works on stack copies of at most this many samples, so a host block of whatever size
// needs no allocation: 600 samples go through as 256, 256 and 88.
constexpr int measureChunk = 256;
// A full fade takes 256 samples. The step is a power of two, so the crossfade lands exactly on 0
// and 1, which the comparisons with 0.0f in gainsOf and mix depend on.
constexpr float crossfadeStep = 1.0f / 256.0f;

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** Host timeline arithmetic that wraps instead of overflowing on absurd positions. */
inline std::int64_t wrappingAdd (std::int64_t a, std::int64_t b) noexcept
{
    // Signed overflow would be undefined behaviour; unsigned addition wraps, and the sum is then
    // read back as signed.
    return (std::int64_t) ((std::uint64_t) a + (std::uint64_t) b);
}

/** The samples [begin, end) of a run of count that starts at reference index first and lies
    inside a reference of length frames. */
struct Present
{
    int begin = 0, end = 0;
};

inline Present presentIn (std::int64_t first, int count, std::int64_t length) noexcept
{
    // Testing against -count first keeps the later narrowing of -first within int. With count 256
    // and length 1000, first = -100 gives [100, 256) and first = 900 gives [0, 100). A length of 0
    // always gives an empty range, so callers without a playing reference never touch their null
    // pointers.
    if (first >= length || first <= -(std::int64_t) count)
        return {};

    return { first < 0 ? (int) -first : 0, (int) std::min ((std::int64_t) count, length - first) };
}

void pushRecord (juce::AbstractFifo& fifo, std::vector<LoudnessBlock>& storage, const LoudnessBlock& record) noexcept
{
    // The scope publishes the record when it is destroyed, after the copy below, so the reader
    // never sees a half-written one. When the FIFO is full both block sizes are 0 and the record
    // is dropped rather than waited for.
    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        storage[(size_t) scope.startIndex1] = record;
    else if (scope.blockSize2 > 0)
        storage[(size_t) scope.startIndex2] = record;
}
}

void ReferenceEngine::process (float* left, float* right, int numSamples, const EnginePlayState& play) noexcept
{
    // Raised before anything else and lowered as the last step, so the flag covers the whole time
    // this call works on shared state.
    inProcess = true;
    const auto now = clock();
    lastProcessMs = now;

    // Every slot's reference is read through this scope, entered before the first read.
    const auto reading = references.read (now);
    const int n = std::max (0, numSamples);

    // The steps build on each other: this one may zero samplesSincePlay and end listening,
    // followMessageSide turns a seek into a start relative to that count, and spanOf and gainsOf
    // then read the results.
    followTransport (play);

    // Read once, so the whole block is measured, mixed and labelled under one slot even if the
    // selection changes meanwhile.
    const int selected = std::clamp (selectedSlot.load(), 0, numSlots - 1);
    followMessageSide (selected, play.playing);

    const auto span = spanOf (reading[(size_t) selected], selected, play);
    const auto gains = gainsOf (span, selected, play);

    // What the host sent is measured before the reference is mixed in.
    if (play.playing)
        measure (left, right, n, span, play, selected);
    else
        rest();

    mix (left, right, n, span, gains);

    if (play.playing)
        raiseLevelPeak (left, right, n);

    advancePlayPosition (selected, span, play, n);
    // Has to come after spanOf, which needs samplesSincePlay as it stood at the block's first
    // sample.
    countBlock (play, n);
    inProcess = false;
}

void ReferenceEngine::followTransport (const EnginePlayState& play) noexcept
{
    auto& a = audio;
    const bool playing = play.playing;

    // The exchange consumes the notice, so it acts once. With both flags cleared, the next playing
    // block counts as a new start even if its time happens to match expectedTime.
    if (hostStopped.exchange (false))
    {
        a.previousPlayed = false;
        a.previousHadTime = false;
    }

    // Only the change from playing to stopped gets here. Listening ends before listenEngaged is
    // computed below, so that flag is already false in this block.
    if (a.previousPlayed && ! playing)
    {
        restartAllDetectors();
        stopListening();
    }

    hostPlaying = playing;
    bypass = play.recording || play.offline;
    listenEngaged = listening.load() && playing;

    // A block of 512 samples at 48000 makes 48512 the expected time; a loop jumping back to 48000
    // is therefore a break, and so is a missing host time on either side.
    const bool continuous = playing && play.hasTime && a.previousHadTime && play.timeInSamples == a.expectedTime;

    if (playing && (! a.previousPlayed || ! continuous))
    {
        a.samplesSincePlay = 0;
        ++playRun;
        levelPeak = 0.0f;
        historyReset = true;

        // All slots restart at their seek target, not just the selected one, so a slot chosen
        // later in this run is found where it would be had it played from the start. Marking the
        // counters as seen keeps an old seek from being applied again at that later selection,
        // which would throw the slot back to its target.
        for (int index = 0; index < numSlots; ++index)
        {
            a.seekCounterSeen[(size_t) index] = sharedSlots[(size_t) index].seekCounter.load();
            a.freeRunStart[(size_t) index] = sharedSlots[(size_t) index].seekTarget.load();
        }
    }

    // 100 ms blocks only ever span a continuous timeline.
    if (! continuous)
    {
        // Dropping also clears continuity, so the first record after a break says that it does not
        // follow the one before.
        a.outputBlock.drop();
        a.referenceBlock.drop();
    }
}

void ReferenceEngine::followMessageSide (int selected, bool playing) noexcept
{
    auto& a = audio;
    auto& shared = sharedSlots[(size_t) selected];

    // Another reference fades in from the output, however far the crossfade was.
    if (selected != a.selectedSeen)
    {
        // With the crossfade at 0, gainsOf sets the new slot's gain at once instead of gliding
        // from the old slot's. The partial reference block is dropped so that no record mixes two
        // slots; the output block carries on.
        a.selectedSeen = selected;
        a.crossfade = 0.0f;
        restartReferenceDetectors();
        a.referenceBlock.drop();
    }

    const auto content = shared.contentGeneration.load();

    if (content != a.contentSeen[(size_t) selected])
    {
        // The maximum belonged to the audio previously in this slot, so it starts again from 0.
        // Each slot has its own seen value, and a change in an unselected slot is picked up once
        // that slot is selected.
        a.contentSeen[(size_t) selected] = content;
        a.runningReferencePeak[(size_t) selected] = 0.0f;
        restartReferenceDetectors();
    }

    const auto seekCount = shared.seekCounter.load();

    if (seekCount != a.seekCounterSeen[(size_t) selected])
    {
        a.seekCounterSeen[(size_t) selected] = seekCount;
        // spanOf adds samplesSincePlay to the start, so it is taken off here. After 96000 samples
        // of play, a seek to 480000 stores 384000, and the head is 384000 + 96000 = 480000. While
        // stopped nothing is taken off, since the next start zeroes the count.
        const auto played = playing ? (std::int64_t) a.samplesSincePlay : 0;
        a.freeRunStart[(size_t) selected] = shared.seekTarget.load() - played;
    }

    const auto resets = resetCounter.load();

    if (resets != a.resetSeen)
    {
        // Records completed from here on carry this counter, which tells them apart from those
        // measured before the reset. The published peaks are zeroed here as well because measure,
        // which otherwise writes them, does not run while the host is stopped.
        a.resetSeen = resets;
        a.runningOutputPeak = 0.0f;
        a.runningReferencePeak.fill (0.0f);
        restartAllDetectors();
        a.outputBlock.drop();
        a.referenceBlock.drop();
        outputPeakMax = 0.0f;

        for (auto& s : sharedSlots)
            s.referencePeakMax = 0.0f;
    }
}

ReferenceEngine::ReferenceSpan ReferenceEngine::spanOf (const LoadedReference* reference, int selected,
                                                        const EnginePlayState& play) noexcept
{
    const auto& a = audio;
    const auto& shared = sharedSlots[(size_t) selected];
    ReferenceSpan span;
    span.reference = reference;
    span.synced = shared.syncOffsetValid.load();
    span.syncOffset = shared.syncOffset.load();
    // The head may lie before the file or past its end; presentIn sorts that out later. Synced, an
    // offset of -48000 at host time 96000 gives reference index 48000.
    span.head = span.synced ? wrappingAdd (span.syncOffset, play.timeInSamples)
                            : wrappingAdd (a.freeRunStart[(size_t) selected], (std::int64_t) a.samplesSincePlay);
    // A synced reference needs a host time, because timeInSamples is 0 without one and would point
    // at an arbitrary place.
    span.plays = span.reference != nullptr && play.playing && (! span.synced || play.hasTime);
    // An untrusted reference is still played and metered, but its blocks never count as fully
    // present. With sync on and no offset, the free-running position is trusted only in the run of
    // play for which the search was settled: settled in run 7, it no longer counts once a restart
    // makes playRun 8.
    span.trusted = span.synced || ! shared.syncOnForAudio.load()
                   || (shared.syncGaveUp.load() && shared.settledRun.load() == playRun.load());
    return span;
}

ReferenceEngine::BlockGains ReferenceEngine::gainsOf (const ReferenceSpan& span, int selected,
                                                      const EnginePlayState& play) noexcept
{
    auto& a = audio;
    const bool recordingOrOffline = play.recording || play.offline;
    const float referenceGain = sharedSlots[(size_t) selected].referenceGain.load();

    // At crossfade 0 the reference is inaudible, so its gain may jump; once it can be heard, a
    // jump would click, so the gain glides.
    if (a.crossfade == 0.0f)
        a.referenceGainSmoother.setCurrentAndTargetValue (referenceGain);
    else
        a.referenceGainSmoother.setTargetValue (referenceGain);

    BlockGains gains;
    gains.listenTarget = listening.load() && ! recordingOrOffline && span.plays ? 1.0f : 0.0f;

    // What the host records or renders passes exactly as it came.
    if (recordingOrOffline)
    {
        // Both values are set without a ramp, so the early return in mix already holds for this
        // very block.
        a.outputTrimSmoother.setCurrentAndTargetValue (1.0f);
        a.crossfade = 0.0f;
        return gains;
    }

    a.outputTrimSmoother.setTargetValue (gainOfDb (outputTrimDb.load()));
    gains.referenceTrim = gainOfDb (referenceTrimDb.load());
    return gains;
}

void ReferenceEngine::rest() noexcept
{
    auto& a = audio;

    // Audio from before the stop must not enter the first momentary values of the next start. The
    // running true-peak maxima are kept.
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

void ReferenceEngine::advancePlayPosition (int selected, const ReferenceSpan& span, const EnginePlayState& play,
                                           int numSamples) noexcept
{
    if (span.reference == nullptr)
        return;

    auto& shared = sharedSlots[(size_t) selected];
    const auto length = (std::int64_t) span.reference->audio.getNumSamples();
    auto position = shared.playPosition.load();

    // While stopped, a free-running slot shows its seek target, where the next start begins, and a
    // synced slot follows the host's cursor. A synced slot without a host time keeps its last
    // position.
    if (span.plays)
        position = wrappingAdd (span.head, numSamples);
    else if (! span.synced)
        position = shared.seekTarget.load();
    else if (play.hasTime)
        position = wrappingAdd (span.syncOffset, play.timeInSamples);

    // Past the end it rests at length: with 480000 frames, a head of 479900 plus 256 samples is
    // shown as 480000.
    shared.playPosition = std::clamp (position, (std::int64_t) 0, length);
}

void ReferenceEngine::countBlock (const EnginePlayState& play, int numSamples) noexcept
{
    auto& a = audio;

    if (play.playing)
    {
        a.samplesSincePlay += (std::uint64_t) numSamples;
        samplesPlayed += (std::uint64_t) numSamples;
    }

    a.expectedTime = wrappingAdd (play.timeInSamples, numSamples);
    a.previousHadTime = play.playing && play.hasTime;
    a.previousPlayed = play.playing;
}

//==============================================================================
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
        // A mono reference supplies its one channel to both sides.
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
        const auto present = presentIn (first, count, referenceLength);
        const int presentBegin = present.begin, presentEnd = present.end;

        // Outside the file the reference is measured as silence, so its filters, meters and blocks
        // advance in step with the output's.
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

            // The non-short-circuit |= matters: with || the meter would miss samples once the flag
            // is true. Channel 0 answers for both, as both channels are fed the same number of
            // samples.
            outputCompleted |= a.outputMeters[0].add (oL * oL);
            a.outputMeters[1].add (oR * oR);
            referenceCompleted |= a.referenceMeters[0].add (rL * rL);
            a.referenceMeters[1].add (rR * rR);

            const auto time = wrappingAdd (play.timeInSamples, start + i);

            if (a.outputBlock.add (outputSquares, time, play.hasTime, a.blockLength))
                pushRecord (outputFifo, outputFifoRecords, completeBlock (a.outputBlock, selected));

            // The output sum and the present count must be raised before add, which may complete
            // the block. Done afterwards, the last sample would fall into the next block, and a
            // fully covered block of 4800 would count 4799 and not be fullyPresent.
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
        auto& shared = sharedSlots[(size_t) selected];
        // States which content the maximum belongs to, so a reader can reject a peak left over
        // from audio that has since been replaced.
        shared.contentGenerationSeen = a.contentSeen[(size_t) selected];
        shared.referencePeakMax = running;
    }
}

//==============================================================================
void ReferenceEngine::mix (float* left, float* right, int numSamples, const ReferenceSpan& span,
                           const BlockGains& gains) noexcept
{
    auto& a = audio;
    auto& outputTrim = a.outputTrimSmoother;

    // Nothing of the reference is heard and the output is at 0 dB: not a bit of the host's changes.
    if (a.crossfade == 0.0f && gains.listenTarget == 0.0f && ! outputTrim.isSmoothing()
        && outputTrim.getCurrentValue() == 1.0f)
        return;

    const float* referenceLeft = nullptr;
    const float* referenceRight = nullptr;
    Present present;

    // If the reference no longer plays during a fade-out, the range stays empty and the output
    // fades back in against silence.
    if (span.plays)
    {
        const auto& buffer = span.reference->audio;
        referenceLeft = buffer.getReadPointer (0);
        referenceRight = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
        present = presentIn (span.head, numSamples, buffer.getNumSamples());
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float rL = 0.0f, rR = 0.0f;

        if (i >= present.begin && i < present.end)
        {
            rL = referenceLeft[span.head + i];
            rR = referenceRight[span.head + i];
        }

        // Both smoothers advance on every sample, including those skipped below, so their ramps
        // keep to time.
        const float r = a.referenceGainSmoother.getNextValue();
        const float u = outputTrim.getNextValue();
        const float t = gains.referenceTrim;

        if (a.crossfade < gains.listenTarget)
            a.crossfade = std::min (a.crossfade + crossfadeStep, gains.listenTarget);
        else if (a.crossfade > gains.listenTarget)
            a.crossfade = std::max (a.crossfade - crossfadeStep, gains.listenTarget);

        const float c = a.crossfade;

        // Once a fade-out ends inside a block, the remaining samples are left bit for bit as they
        // came.
        if (c == 0.0f && u == 1.0f)
            continue;

        // A mono bus passes one buffer twice: both host samples are read before either is written.
        const float oL = left[i], oR = right[i];
        // The two weights add up to 1. Halfway through a fade, with u = 1, r = 2 and t = 1, an
        // output sample of 0.4 and a reference sample of 0.2 give 0.2 + 0.2 = 0.4.
        left[i] = oL * u * (1.0f - c) + rL * r * t * c;
        right[i] = oR * u * (1.0f - c) + rR * r * t * c;
    }
}

// Runs after mix, so the level curve follows what leaves the engine, trim and audible reference
// included, unlike the loudness and true peak, which are taken before.
void ReferenceEngine::raiseLevelPeak (const float* left, const float* right, int numSamples) noexcept
{
    float peak = 0.0f;

    // Not-a-number never wins a comparison.
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = std::abs (left[i]), r = std::abs (right[i]);
        peak = l > peak ? l : peak;
        peak = r > peak ? r : peak;
    }

    auto current = levelPeak.load();

    // A failed exchange reloads current, so the loop retries against whatever poll has just left
    // there and ends when the peak is stored or no longer larger.
    while (peak > current && ! levelPeak.compare_exchange_weak (current, peak))
    {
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
    // The values this thread has acted on are used, not the atomics, which may already have moved
    // on from the state the samples were measured in.
    record.resetCounter = audio.resetSeen;
    record.contentGeneration = audio.contentSeen[(size_t) selected];
    record.outputMeanSquare = b.outputSum / length; // 0 for output blocks, which sum no output of their own
    record.fullyPresent = b.presentCount == audio.blockLength;

    // The next block follows this one without a break.
    b.continuity = true;
    // Unlike drop, this keeps continuity set. The start time needs no clearing, since add
    // overwrites it when count is 0.
    b.sum = b.outputSum = 0.0;
    b.count = b.presentCount = 0;
    return record;
}

void ReferenceEngine::restartReferenceDetectors() noexcept
{
    // The running maxima are kept in AudioState, outside the detectors, so a restart does not
    // lower a published peak.
    for (auto& detector : audio.referencePeaks)
        detector.restartWarmUp();
}

void ReferenceEngine::restartAllDetectors() noexcept
{
    for (auto* detectors : { &audio.outputPeaks, &audio.referencePeaks })
        for (auto& detector : *detectors)
            detector.restartWarmUp();
}
}
