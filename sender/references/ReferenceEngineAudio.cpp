// The reference engine's audio side: process and its steps, the measuring, and the 100 ms blocks
// it completes. Nothing here locks, allocates or frees.

#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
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

void pushRecord (juce::AbstractFifo& fifo, std::vector<LoudnessBlock>& storage, const LoudnessBlock& record) noexcept
{
    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        storage[(size_t) scope.startIndex1] = record;
    else if (scope.blockSize2 > 0)
        storage[(size_t) scope.startIndex2] = record;
}
}

void ReferenceEngine::process (float* left, float* right, int numSamples, const EnginePlayState& play) noexcept
{
    inProcess = true;
    const auto now = clock();
    lastProcessMs = now;

    // Every slot's reference is read through this scope, entered before the first read.
    const auto reading = references.read (now);
    const int n = std::max (0, numSamples);

    followTransport (play);

    const int selected = std::clamp (selectedSlot.load(), 0, numSlots - 1);
    followMessageSide (selected, play.playing);

    const auto span = spanOf (reading[(size_t) selected], selected, play);

    if (play.playing)
        measure (left, right, n, span, play, selected);
    else
        rest();

    advancePlayPosition (selected, span, play, n);
    countBlock (play, n);
    inProcess = false;
}

void ReferenceEngine::followTransport (const EnginePlayState& play) noexcept
{
    auto& a = audio;
    const bool playing = play.playing;

    if (hostStopped.exchange (false))
    {
        a.previousPlayed = false;
        a.previousHadTime = false;
    }

    if (a.previousPlayed && ! playing)
        restartAllDetectors();

    hostPlaying = playing;

    const bool continuous = playing && play.hasTime && a.previousHadTime && play.timeInSamples == a.expectedTime;

    if (playing && (! a.previousPlayed || ! continuous))
    {
        a.samplesSincePlay = 0;
        ++playRun;

        for (int index = 0; index < numSlots; ++index)
        {
            a.seekCounterSeen[(size_t) index] = sharedSlots[(size_t) index].seekCounter.load();
            a.freeRunStart[(size_t) index] = sharedSlots[(size_t) index].seekTarget.load();
        }
    }

    // 100 ms blocks only ever span a continuous timeline.
    if (! continuous)
    {
        a.outputBlock.drop();
        a.referenceBlock.drop();
    }
}

void ReferenceEngine::followMessageSide (int selected, bool playing) noexcept
{
    auto& a = audio;
    auto& shared = sharedSlots[(size_t) selected];

    if (selected != a.selectedSeen)
    {
        a.selectedSeen = selected;
        restartReferenceDetectors();
        a.referenceBlock.drop();
    }

    const auto content = shared.contentGeneration.load();

    if (content != a.contentSeen[(size_t) selected])
    {
        a.contentSeen[(size_t) selected] = content;
        a.runningReferencePeak[(size_t) selected] = 0.0f;
        restartReferenceDetectors();
    }

    const auto seekCount = shared.seekCounter.load();

    if (seekCount != a.seekCounterSeen[(size_t) selected])
    {
        a.seekCounterSeen[(size_t) selected] = seekCount;
        const auto played = playing ? (std::int64_t) a.samplesSincePlay : 0;
        a.freeRunStart[(size_t) selected] = shared.seekTarget.load() - played;
    }

    const auto resets = resetCounter.load();

    if (resets != a.resetSeen)
    {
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
    span.head = span.synced ? wrappingAdd (span.syncOffset, play.timeInSamples)
                            : wrappingAdd (a.freeRunStart[(size_t) selected], (std::int64_t) a.samplesSincePlay);
    span.plays = span.reference != nullptr && play.playing && (! span.synced || play.hasTime);
    span.trusted = span.synced || ! shared.syncOnForAudio.load()
                   || (shared.syncGaveUp.load() && shared.settledRun.load() == playRun.load());
    return span;
}

void ReferenceEngine::rest() noexcept
{
    auto& a = audio;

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

    if (span.plays)
        position = wrappingAdd (span.head, numSamples);
    else if (! span.synced)
        position = shared.seekTarget.load();
    else if (play.hasTime)
        position = wrappingAdd (span.syncOffset, play.timeInSamples);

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
        auto& shared = sharedSlots[(size_t) selected];
        shared.contentGenerationSeen = a.contentSeen[(size_t) selected];
        shared.referencePeakMax = running;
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

void ReferenceEngine::restartReferenceDetectors() noexcept
{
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
