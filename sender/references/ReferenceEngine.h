#pragma once
// The sender's metering and reference engine: three reference slots, the loudness and true peak of
// the host's output and of the reference being played, A/B listening between the two, and the frame
// around them. The audio thread calls process; the message thread calls everything else, poll among
// it at 20 Hz; one pool thread runs the load jobs. The audio thread takes no lock, allocates nothing
// and frees nothing: it reads published atomics and writes 100 ms measurement records into two
// lock-free FIFOs that poll drains. ReferenceEngine.cpp holds the message side,
// ReferenceEngineAudio.cpp the audio side, ReferenceEngineSnapshot.cpp what the face reads.

#include "EngineSnapshot.h"
#include "LoadedReference.h"
#include "RetiringPointers.h"

#include "sender/metering/KWeightingFilter.h"
#include "sender/metering/LoudnessGating.h"
#include "sender/metering/MomentaryMeter.h"
#include "sender/metering/TruePeakDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvid
{
/** What the host says about one block. */
struct EnginePlayState
{
    bool playing = false;
    bool recording = false;
    bool offline = false;
    bool hasTime = false;
    std::int64_t timeInSamples = 0; // the host timeline at the block's first sample, 0 without a time
};

/** One completed 100 ms block, from the audio thread to poll. */
struct LoudnessBlock
{
    double meanSquare = 0.0;           // (left² + right²) of the K-weighted signal, averaged
    std::int64_t startTime = 0;        // host position of the block's first sample
    bool continuous = false;           // follows the previous block of its kind without a break
    bool hasTime = false;
    std::int32_t slot = 0;             // the selected slot while it was measured
    std::int32_t resetCounter = 0;
    std::int32_t contentGeneration = 0;
    double outputMeanSquare = 0.0;     // reference blocks: the output over the same samples
    bool fullyPresent = false;         // reference blocks: reference audio at a trusted position throughout
};

struct LoudnessReadout
{
    double lufs = noLoudness;
    bool valid = false;
};

class ReferenceEngine
{
public:
    static constexpr int numSlots = 3;
    static constexpr int fifoRecords = 2048;
    static constexpr int historyRecords = 120;
    static constexpr int minimumIntegratedBlocks = 30;
    static constexpr int minimumShortTermValues = 8;
    static constexpr int levelHistoryPoints = 512;
    static constexpr double levelPointSeconds = 0.25;

    /** Milliseconds on a monotonic clock; read once per process and once per poll. */
    using MillisecondClock = std::function<double()>;

    explicit ReferenceEngine (MillisecondClock clock = juce::Time::getMillisecondCounterHiRes);
    ~ReferenceEngine();

    //==============================================================================
    // Audio thread

    /** Measures one block while the host plays and mixes the selected reference into it while
        listening, in place. Both pointers may be the same buffer (a mono bus): the right result is
        then what stays. While nothing is heard of the reference and the output trim is at 0 dB,
        the host's samples are left exactly as they came. */
    void process (float* left, float* right, int numSamples, const EnginePlayState& playState) noexcept;

    //==============================================================================
    // Message thread

    /** At every prepareToPlay, never during processing: new rate, filters, block lengths; slots
        that name a file load again when the rate changed, or when they waited for a rate. */
    void prepare (double sampleRate, int maxBlockSize);

    /** The 20 Hz step: notices a host that stopped calling process, installs finished loads,
        drains the measurement FIFOs, recomputes the short-term readouts, publishes the slots and
        frees retired reference audio once nothing can be reading it. */
    void poll();

    /** What load jobs call to turn a file into audio. Set before the first load. */
    void setReferenceLoader (ReferenceLoader loader);

    /** Starts loading a file into a slot; false (slot unchanged) when it has no reference extension,
        the slot does not exist or no loader is set. */
    bool loadSlot (int slot, const juce::File& file);
    void clearSlot (int slot);
    void selectSlot (int slot);
    void setSlotSync (int slot, bool on);

    /** Clamped to -40..0 dB; a value that is not finite is ignored. */
    void setOutputTrimDb (double db);
    void setReferenceTrimDb (double db);
    double getOutputTrimDb() const noexcept { return outputTrimDb.load(); }
    double getReferenceTrimDb() const noexcept { return referenceTrimDb.load(); }

    /** Where a free-running reference continues, as a fraction of its length (clamped to 0..1);
        false while the slot is locked to the host, holds no audio or the fraction is not finite. */
    bool seekSlot (int slot, double fraction);

    /** Discards everything measured so far, records still in the FIFOs included. */
    void resetReadouts();

    /** A/B listening: on, when the selected slot is playable and the host plays, crossfades from
        the output to the reference over 256 samples; off the other way. False when it cannot go on.
        It goes off by itself when the host stops or the selected slot becomes unplayable. */
    bool toggleListen();

    //==============================================================================
    // Readouts (message thread)

    /** LUFS of channel 0 or 1 (clamped); -100 until 400 ms of play exist. */
    double getOutputMomentary (int channel) const noexcept;
    double getReferenceMomentary (int channel) const noexcept;

    /** Gated loudness of the last 30 gating blocks (100 with readoutSlow), valid with 8 of them
        above -70 LUFS. */
    LoudnessReadout getOutputShortTerm() const noexcept;
    LoudnessReadout getReferenceShortTerm() const noexcept;

    /** After 30 gating blocks. While the selected slot holds a reference with enough measured, the
        output is rated over the same blocks as the reference. */
    LoudnessReadout getOutputIntegrated() const;
    LoudnessReadout getReferenceIntegrated() const;

    /** Running true-peak maxima since the last reset, linear. A slot's value counts only when it
        was measured under the slot's current content, else 0. */
    float getOutputPeakMax() const noexcept { return outputPeakMax.load(); }
    float getReferencePeakMax (int slot) const noexcept;

    /** Readouts are settling after resetReadouts. */
    bool isSettlingAfterReset() const noexcept { return justResetHold; }

    /** Everything the face shows of slots, listening and readouts, as values. */
    EngineSnapshot getSnapshot() const;

    /** The output's level curve: one sample peak per 0.25 s of play, the newest maxPoints of the
        last 512, oldest first. Returns how many were copied; totalSeconds is the play counted since
        the curve restarted (at every start of play and break in the timeline). */
    int getLevelHistory (float* destination, int maxPoints, double& totalSeconds) const;

    /** A slot's wave: count / 2 columns over its length, each the largest magnitude of the left
        and then the right channel; the rest of destination is 0, all of it without audio. Nothing
        for a null destination or a count below 1. */
    void getSlotOverview (int slot, float* destination, int count) const;

    /** Readout speed: slow widens the short-term window to 100 gating blocks. */
    std::atomic<bool> readoutSlow { false };

    SlotState getSlotState (int slot) const noexcept;
    int getSelectedSlot() const noexcept { return selectedSlot.load(); }
    /** The reference sample the audio thread plays next in this slot. */
    std::int64_t getSlotPlayPosition (int slot) const noexcept;
    bool isHostPlaying() const noexcept { return hostPlaying.load(); }
    /** Load jobs queued or running. */
    int getJobsRunning() const noexcept { return jobs->running.load(); }

private:
    struct FinishedLoad
    {
        int slot = 0;
        std::int32_t generation = 0;
        std::shared_ptr<const LoadedReference> reference;
    };

    /** What jobs touch, shared with them, so that a job that outlives the engine writes only into
        memory it holds itself. */
    struct JobBoard
    {
        juce::CriticalSection lock;
        std::vector<FinishedLoad> finishedLoads;
        std::atomic<int> running { 0 };
        std::atomic<bool> shuttingDown { false };
        std::array<std::atomic<float>, numSlots> progress {};
    };

    /** What the message thread alone reads and writes of a slot; a loaded slot's audio is held in
        references. */
    struct Slot
    {
        juce::String path;
        juce::String libraryName; // of a library copy; empty for a file loaded directly
        bool syncOn = false;
        SlotState state = SlotState::empty;
        std::int32_t generation = 0;
        bool loadPending = false;
        std::int32_t syncState = 0; // 0 off or not searched, 1 searching, 2 found, 3 not found
        std::int32_t syncAttempt = 0;
        bool syncSettled = false;
        double fileLoudness = noLoudness;
        double filePeak = -std::numeric_limits<double>::infinity();
        GatingHistogram referenceGating;     // the reference over blocks where it was fully present
        GatingHistogram pairedOutputGating;  // the output over exactly those blocks
        bool restorePosition = false;
        double restoreSeconds = 0.0;
    };

    /** What a slot shares with the audio thread, through atomics. */
    struct SharedSlot
    {
        std::atomic<float> referencePeakMax { 0.0f };
        std::atomic<std::int32_t> contentGeneration { 0 };
        std::atomic<std::int32_t> contentGenerationSeen { 0 };
        std::atomic<bool> syncOffsetValid { false };
        std::atomic<std::int64_t> syncOffset { 0 };
        std::atomic<float> referenceGain { 1.0f }; // the match gain; 0 dB until matched
        std::atomic<std::int64_t> seekTarget { 0 };
        std::atomic<std::int32_t> seekCounter { 0 };
        std::atomic<bool> syncOnForAudio { false };
        std::atomic<bool> syncGaveUp { false };
        std::atomic<std::int32_t> settledRun { 0 };
        std::atomic<bool> playable { false };
        std::atomic<std::int64_t> playPosition { 0 };
    };

    /** A 100 ms block being filled on the audio thread. */
    struct BlockAccumulator
    {
        double sum = 0.0;
        double outputSum = 0.0; // reference blocks: the output's squares over the same samples
        int count = 0;
        int presentCount = 0;
        bool continuity = false;
        std::int64_t startTime = 0;
        bool hasTime = false;

        /** Adds one sample's squares; true when that completed the block. */
        bool add (double squares, std::int64_t time, bool withTime, int length) noexcept
        {
            if (count == 0)
            {
                startTime = time;
                hasTime = withTime;
            }

            sum += squares;
            return ++count == length;
        }

        void drop() noexcept
        {
            sum = outputSum = 0.0;
            count = presentCount = 0;
            continuity = false;
        }
    };

    /** Everything only process touches (and prepare, while nothing processes). */
    struct AudioState
    {
        std::array<KWeightingFilter, 2> outputFilters, referenceFilters;
        std::array<MomentaryMeter, 2> outputMeters, referenceMeters;
        std::array<TruePeakDetector, 2> outputPeaks, referencePeaks;
        BlockAccumulator outputBlock, referenceBlock;
        int blockLength = 4800;

        bool previousPlayed = false;
        bool previousHadTime = false;
        std::int64_t expectedTime = 0;
        std::uint64_t samplesSincePlay = 0;
        int selectedSeen = 0;
        std::int32_t resetSeen = 0;
        std::array<std::int32_t, numSlots> contentSeen {};
        std::array<std::int32_t, numSlots> seekCounterSeen {};
        std::array<std::int64_t, numSlots> freeRunStart {};
        float runningOutputPeak = 0.0f;
        std::array<float, numSlots> runningReferencePeak {};

        float crossfade = 0.0f; // 0 the host's output only, 1 the reference only
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> referenceGainSmoother, outputTrimSmoother;
    };

    /** The gains of one block. */
    struct BlockGains
    {
        float referenceTrim = 1.0f;
        float listenTarget = 0.0f; // where the crossfade heads
    };

    /** The output's level curve, kept by poll. */
    struct LevelHistory
    {
        std::vector<float> ring = std::vector<float> ((size_t) levelHistoryPoints, 0.0f);
        int count = 0;
        int writeIndex = 0;
        std::uint64_t samplesTowardPoint = 0;
        double totalSeconds = 0.0;
        std::uint64_t samplesSeen = 0;
        float peakSincePoint = 0.0f; // the largest peak taken since the last point was written
    };

    /** How the selected reference lines up with one block. */
    struct ReferenceSpan
    {
        const LoadedReference* reference = nullptr;
        std::int64_t head = 0; // reference index of the block's first sample
        bool synced = false;   // locked to the host's timeline at syncOffset
        std::int64_t syncOffset = 0;
        bool plays = false;
        bool trusted = false;
    };

    static bool isSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }
    static float gainOfDb (double db) noexcept { return (float) std::pow (10.0, db / 20.0); }

    // Audio thread: the steps of process, in their order
    void followTransport (const EnginePlayState& playState) noexcept;
    void followMessageSide (int selected, bool playing) noexcept;
    ReferenceSpan spanOf (const LoadedReference* reference, int selected, const EnginePlayState& playState) noexcept;
    BlockGains gainsOf (const ReferenceSpan& span, int selected, const EnginePlayState& playState) noexcept;
    void measure (const float* left, const float* right, int numSamples, const ReferenceSpan& span,
                  const EnginePlayState& playState, int selected) noexcept;
    void rest() noexcept;
    void mix (float* left, float* right, int numSamples, const ReferenceSpan& span, const BlockGains& gains) noexcept;
    void raiseLevelPeak (const float* left, const float* right, int numSamples) noexcept;
    void advancePlayPosition (int selected, const ReferenceSpan& span, const EnginePlayState& playState,
                              int numSamples) noexcept;
    void countBlock (const EnginePlayState& playState, int numSamples) noexcept;

    LoudnessBlock completeBlock (BlockAccumulator& block, int selected) noexcept;
    void restartReferenceDetectors() noexcept;
    void restartAllDetectors() noexcept;

    // Message thread
    void startLoadJob (int slot);
    void installLoad (FinishedLoad& finished);
    void resetSlotAnalysis (int slot);
    void publishSlot (int slot);
    void drainOutputBlocks();
    void drainReferenceBlocks();
    void updateShortTermReadouts();
    void releaseResetHold();
    void forgetSlotHistory (int slot);
    void stopListening() noexcept;
    void advanceLevelHistory();
    SlotView viewOf (int slot) const;
    /** Empties both histories, restarts the output gating window, short-term readouts -100. */
    void restartHistories();

    const MillisecondClock clock;
    ReferenceLoader loader;
    std::shared_ptr<JobBoard> jobs = std::make_shared<JobBoard>();

    // The message thread's own
    double sampleRate = 0.0;
    std::array<Slot, numSlots> slots;
    std::vector<LoudnessBlock> outputHistory, referenceHistory;
    GatingWindow outputWindow, referenceWindow;
    GatingHistogram outputGating;
    bool justResetHold = false;
    std::uint64_t samplesAtReset = 0;
    LevelHistory levelHistory;

    // Shared with the audio thread: atomics, the reference audio's hand-over and the record FIFOs
    std::array<SharedSlot, numSlots> sharedSlots;
    RetiringPointers<const LoadedReference, numSlots> references;
    std::atomic<int> selectedSlot { 0 };
    std::atomic<double> outputTrimDb { 0.0 };
    std::atomic<double> referenceTrimDb { 0.0 };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostStopped { false };
    std::atomic<bool> listening { false };
    std::atomic<bool> listenEngaged { false };
    std::atomic<bool> bypass { false }; // the host records or renders offline
    std::atomic<std::int32_t> playRun { 0 };
    std::atomic<std::uint64_t> samplesPlayed { 0 };
    // When process last ran and whether it runs now: how poll tells a host that stopped calling it.
    std::atomic<bool> inProcess { false };
    std::atomic<double> lastProcessMs { 0.0 };
    std::atomic<std::int32_t> resetCounter { 0 };
    std::array<std::atomic<double>, 2> outputMomentary, referenceMomentary;
    std::atomic<float> outputPeakMax { 0.0f };
    std::atomic<float> levelPeak { 0.0f };    // the output's sample peak since poll last took it
    std::atomic<bool> historyReset { false }; // play started or the timeline broke
    juce::AbstractFifo outputFifo { fifoRecords + 1 };
    juce::AbstractFifo referenceFifo { fifoRecords + 1 };
    std::vector<LoudnessBlock> outputFifoRecords, referenceFifoRecords;

    // What poll publishes for the readouts
    std::atomic<double> outputShortTerm { noLoudness }, referenceShortTerm { noLoudness };
    std::atomic<bool> outputShortTermValid { false }, referenceShortTermValid { false };

    // The audio thread's own
    AudioState audio;

    // Destroyed first: after the destructor's own wait, JUCE waits once more for a running job.
    juce::ThreadPool pool { 1 };

    // Tests stand in for the sync search and the gain match, which set a slot's offset and gain.
    friend struct ReferenceEngineProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReferenceEngine)
};
}
