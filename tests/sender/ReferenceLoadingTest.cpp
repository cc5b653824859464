// Reference files through loadReference: what loads and how, the size limits, what is refused and
// why, the analysis beside libebur128 on the same converted audio, and the engine on real loads.

#include "Ebur128Peer.h"
#include "EngineTestSupport.h"
#include "ReferenceFiles.h"

#include "sender/references/ReferenceLoading.h"
#include "sender/references/Resampler.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Frame counts expected below are at this rate, whatever the rate of the file.
constexpr double engineRate = 48000.0;
using Clock = std::chrono::steady_clock;

// Runs one load to its end on the calling thread. A refusal also comes back as an object, with the
// reason in its kind, so callers check the kind before using the audio.
std::shared_ptr<LoadedReference> load (const juce::File& file, double rate = engineRate)
{
    const std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    auto reference = loadReference (file, rate, cancel, progress);
    EXPECT_NE (reference, nullptr);

    // Progress must reach exactly 1 for a load that succeeded; for the other kinds nothing is
    // asked of it.
    if (reference->kind == ReferenceLoadKind::loaded)
    {
        EXPECT_EQ (progress.load(), 1.0f);
    }

    return reference;
}

/** The 16-bit value python wrote for channel c of the "levels" signal, as JUCE reads it. */
float levelOf (int channel)
{
    // Python scales by 32767 and JUCE divides by 32768. Channel 0 gives 2047.9375, rounded to
    // 2048, which reads as 0.0625; channel 1 gives 4096 and reads as 0.125. Both are exact in a
    // float, so tests can compare with EXPECT_EQ.
    return (float) std::round ((channel + 1) / 16.0 * 32767.0) / 32768.0f;
}

// This is the highest value since the process started and does not fall when memory is freed, so a
// difference of two calls shows new peaks alone. Linux reports it in KiB.
long peakResidentKiB()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/** Waits until a load on another thread reports the conversion under way, then cancels it. */
Clock::time_point cancelOnceConverting (std::atomic<float>& progress, std::atomic<bool>& cancel)
{
    while (progress.load() < 0.7f)
        std::this_thread::sleep_for (std::chrono::microseconds (200));

    // The flag is set before the clock is read, so the time measured from here is what the load
    // takes to notice it and end.
    cancel = true;
    return Clock::now();
}

struct ReferenceLoadingTest : ::testing::Test
{
    ReferenceFiles files;
};
}

//==============================================================================
TEST_F (ReferenceLoadingTest, FilesLoadAsTwoChannelsAtTheEngineRate)
{
    // The frames are the length in seconds times 48000, not the count in the file: half a second
    // at 96 kHz holds 48000 frames and becomes 24000.
    const struct
    {
        const char* what;
        juce::File file;
        double sourceRate;
        std::int64_t frames;
    } cases[] = {
        { "44.1 kHz WAV", files.wav ("a.wav", 44100, 2, 1.0), 44100.0, 48000 },
        { "48 kHz WAV", files.wav ("b.wav", 48000, 2, 1.0), 48000.0, 48000 },
        { "96 kHz FLAC", files.flac ("c.flac", files.wav ("c.wav", 96000, 2, 0.5)), 96000.0, 24000 },
        { "capital .WAV", files.wav ("D.WAV", 44100, 1, 0.25), 44100.0, 12000 },
        { "capital .FLAC", files.flac ("E.FLAC", files.wav ("e.wav", 48000, 2, 0.25)), 48000.0, 12000 },
        { "AIFF", files.make ("f.aiff", "aiff", { "44100", "2", "0.5" }), 44100.0, 24000 },
        { "24-bit WAV", files.make ("g.wav", "wav", { "48000", "2", "0.5", "--bits", "24" }), 48000.0, 24000 },
    };

    for (const auto& c : cases)
    {
        const auto reference = load (c.file);
        ASSERT_EQ (reference->kind, ReferenceLoadKind::loaded) << c.what;
        EXPECT_EQ (reference->sourceRate, c.sourceRate) << c.what;
        EXPECT_EQ (reference->targetRate, engineRate) << c.what;
        EXPECT_EQ (reference->fileName, c.file.getFileName()) << c.what;
        EXPECT_EQ (reference->audio.getNumChannels(), 2) << c.what;
        EXPECT_EQ (reference->audio.getNumSamples(), c.frames) << c.what;
        // A block is 4800 frames, 100 ms at 48 kHz, and a part block at the end is not counted:
        // 12000 frames make 2 blocks, not 2.5.
        EXPECT_EQ (reference->blockMeanSquares.size(), (size_t) (c.frames / 4800)) << c.what;
        EXPECT_FALSE (reference->silent) << c.what;
        EXPECT_TRUE (std::isfinite (reference->truePeakDb)) << c.what;
    }
}

TEST_F (ReferenceLoadingTest, MonoPlaysOnBothSidesAndSixChannelsGiveTheirFirstTwo)
{
    // The files are already at the engine rate, so no resampling alters the constant levels and
    // the samples can be compared exactly.
    const auto mono = load (files.wav ("mono.wav", 48000, 1, 0.2, "levels"));
    const auto six = load (files.wav ("six.wav", 48000, 6, 0.2, "levels"));
    ASSERT_EQ (mono->kind, ReferenceLoadKind::loaded);
    ASSERT_EQ (six->kind, ReferenceLoadKind::loaded);

    // First, inner and last frame: 0.2 s at 48 kHz is 9600 frames, so 9599 is the end.
    for (const int i : { 0, 4321, 9599 })
    {
        EXPECT_EQ (mono->audio.getSample (0, i), levelOf (0));
        EXPECT_EQ (mono->audio.getSample (1, i), levelOf (0));
        EXPECT_EQ (six->audio.getSample (0, i), levelOf (0));
        // The exact level of channel 1 shows that the other four channels are left out and not
        // mixed in.
        EXPECT_EQ (six->audio.getSample (1, i), levelOf (1));
    }
}

TEST_F (ReferenceLoadingTest, RefusedFilesSayWhy)
{
    // One second of 16-bit stereo at 44.1 kHz is 176400 bytes of samples. The cut to 20000 bytes
    // below lacks most of them, and the cut by 4 bytes lacks a single frame.
    const auto whole = files.wav ("whole.wav", 44100, 2, 1.0);
    const auto aiff = files.make ("whole.aiff", "aiff", { "44100", "2", "1.0" });
    (files / "notes.txt").replaceWithText ("not audio");
    (files / "text.flac").replaceWithText ("not audio either");
    (files / "empty.wav").create();
    (files / "folder.wav").createDirectory();

    // notes.txt and text.flac both hold plain text, yet the first is unsupported and the second
    // unreadable: the extension decides whether decoding is tried. A folder counts as missing even
    // with an audio extension.
    const struct
    {
        const char* what;
        juce::File file;
        ReferenceLoadKind kind;
    } cases[] = {
        { "a text file", files / "notes.txt", ReferenceLoadKind::unsupported },
        { "no file", files / "gone.wav", ReferenceLoadKind::missing },
        { "a folder", files / "folder.wav", ReferenceLoadKind::missing },
        { "an empty file", files / "empty.wav", ReferenceLoadKind::unreadable },
        { "text named .flac", files / "text.flac", ReferenceLoadKind::unreadable },
        // The readers fill what a cut file lacks with zeros and say they read it.
        { "a WAV cut short", files.cut ("cut.wav", whole, 20000), ReferenceLoadKind::unreadable },
        { "a WAV short by one frame", files.cut ("frame.wav", whole, whole.getSize() - 4),
          ReferenceLoadKind::unreadable },
        { "an AIFF cut to a fifth", files.cut ("cut.aiff", aiff, aiff.getSize() / 5), ReferenceLoadKind::unreadable },
        { "a header claiming 60 s", files.make ("claim.wav", "claim-wav", { "48000", "2", "60" }),
          ReferenceLoadKind::unreadable },
    };

    for (const auto& c : cases)
    {
        const auto reference = load (c.file);
        EXPECT_EQ (reference->kind, c.kind) << c.what;
        // A refused file must not hand over the part that could be decoded.
        EXPECT_EQ (reference->audio.getNumSamples(), 0) << c.what;
    }
}

TEST_F (ReferenceLoadingTest, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const auto fifo = files / "pipe.wav";
    // Opening a FIFO for reading normally blocks until something opens it for writing, and here
    // nothing does.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The load runs on another thread so that this one can give up after 10 seconds instead of
    // hanging with it.
    auto loading = std::async (std::launch::async, [&] { return load (fifo)->kind; });

    if (loading.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        // A writer that comes and goes lets the blocked open return, so the test can end.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        ::close (writer);
        // FAIL returns from the test, and the destructor of a future made by std::async waits for
        // its task, so the blocked open has to be released before this line.
        FAIL() << "the load waited for a writer";
    }

    EXPECT_EQ (loading.get(), ReferenceLoadKind::unreadable);
}

TEST_F (ReferenceLoadingTest, HeadersBeyondTheLimitsAreTooLongBeforeAnythingIsAllocated)
{
    // 12 minutes at 48 kHz converts to more than 2^25 frames; 6 minutes at 192 kHz decodes to more
    // than 2^26. Neither file holds more than its header.
    const auto before = peakResidentKiB();
    // 720 s at 48000 is 34,560,000 frames, above 2^25 = 33,554,432 but well below 2^26, so this
    // file meets the limit on converted frames.
    EXPECT_EQ (load (files.make ("twelve.wav", "claim-wav", { "48000", "2", "720" }))->kind,
               ReferenceLoadKind::tooLong);
    // 360 s at 192000 is 69,120,000 frames, above 2^26 = 67,108,864. Converted it would be
    // 17,280,000 and fit, so this file meets the limit on decoded frames.
    EXPECT_EQ (load (files.make ("fast.wav", "claim-wav", { "192000", "2", "360" }))->kind, ReferenceLoadKind::tooLong);
    // Two channels of 34,560,000 floats would take about 264 MiB once filled, far more than the 64
    // MiB allowed here.
    EXPECT_LT (peakResidentKiB() - before, 64 * 1024) << "KiB more at the peak";
}

TEST_F (ReferenceLoadingTest, SamplesThatAreNotFiniteDecodeAsZero)
{
    // The file is at the engine rate, so frame numbers stay the same and no resampling filter
    // spreads a bad sample to its neighbours.
    const auto reference = load (files.make ("specials.wav", "float-wav", { "48000", "2", "0.5" }));
    ASSERT_EQ (reference->kind, ReferenceLoadKind::loaded);
    const auto& audio = reference->audio;

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << "channel " << c << ", frame " << i;

        for (const int i : { 10, 11, 12 })
            EXPECT_EQ (audio.getSample (c, i), 0.0f);

        EXPECT_NE (audio.getSample (c, 13), 0.0f) << "the rest is untouched";
    }

    // A single NaN or infinity left in the audio would carry through the sums of squares and spoil
    // the loudness.
    EXPECT_TRUE (reference->integratedValid);
    EXPECT_TRUE (std::isfinite (reference->truePeakDb));
}

TEST_F (ReferenceLoadingTest, SilenceAndShortFilesHaveNoLoudness)
{
    const auto silence = load (files.wav ("silence.wav", 48000, 2, 1.0, "silence"));
    ASSERT_EQ (silence->kind, ReferenceLoadKind::loaded);
    EXPECT_TRUE (silence->silent);
    EXPECT_FALSE (silence->integratedValid);
    // The peak of silence is zero, whose level in decibels is minus infinity, not some floor
    // value.
    EXPECT_EQ (silence->truePeakDb, -std::numeric_limits<double>::infinity());

    // Three 100 ms blocks make no gating value; four make one.
    const auto shortFile = load (files.wav ("short.wav", 48000, 2, 0.3));
    ASSERT_EQ (shortFile->kind, ReferenceLoadKind::loaded);
    // The file has sound but no loudness, so silent and integratedValid have to be read
    // separately.
    EXPECT_FALSE (shortFile->silent);
    EXPECT_EQ (shortFile->blockMeanSquares.size(), 3u);
    EXPECT_FALSE (shortFile->integratedValid);

    // 0.4 s is 19200 frames, exactly four blocks of 4800, the shortest length that gives a
    // loudness.
    const auto justLongEnough = load (files.wav ("enough.wav", 48000, 2, 0.4));
    EXPECT_TRUE (justLongEnough->integratedValid);
}

TEST_F (ReferenceLoadingTest, ACancelDuringTheConversionEndsTheLoadAtOnce)
{
    // The rate differs from the engine's, so the file has to be resampled, and five minutes of it
    // leave time to cancel while that runs.
    const auto file = files.make ("long.wav", "sparse-wav", { "44100", "2", "300" });
    std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };

    std::shared_ptr<LoadedReference> reference;
    std::thread loading ([&] { reference = loadReference (file, engineRate, cancel, progress); });
    const auto cancelled = cancelOnceConverting (progress, cancel);
    // The join makes it safe to read the reference the thread has written, and the time taken
    // covers the thread's whole end.
    loading.join();
    const auto took = Clock::now() - cancelled;

    EXPECT_EQ (reference->kind, ReferenceLoadKind::cancelled);
    EXPECT_EQ (reference->audio.getNumSamples(), 0) << "nothing kept";
    EXPECT_LT (took, std::chrono::seconds (1));
}

TEST_F (ReferenceLoadingTest, AnalysisAgreesWithLibebur128OnTheSameConvertedAudio)
{
    const auto wav = files.wav ("music.wav", 44100, 2, 6.0);
    const struct
    {
        const char* what;
        juce::File file;
    } cases[] = { { "WAV", wav }, { "FLAC", files.flac ("music.flac", wav) }, { "MP3", files.mp3 ("music.mp3", wav) } };

    for (const auto& c : cases)
    {
        const auto reference = load (c.file);
        ASSERT_EQ (reference->kind, ReferenceLoadKind::loaded) << c.what;
        ASSERT_TRUE (reference->integratedValid) << c.what;

        // The peer measures the converted samples at the engine rate and not the source file, so
        // neither the resampling nor the loss in the MP3 counts as a difference.
        Ebur128 peer (2, engineRate);
        peer.add (reference->audio, 0, reference->audio.getNumSamples(), { 0, 1 });
        EXPECT_NEAR (reference->integratedLufs, integratedOf ({ &peer }), 0.02) << c.what;
        EXPECT_NEAR (reference->truePeakDb, peer.truePeakDb(), 0.05) << c.what;
    }
}

//==============================================================================
struct RealLoadsTest : ::testing::Test
{
    ReferenceFiles files;
    // The clock comes before the engine because the engine is constructed from its function.
    ManualClock clock;
    ReferenceEngine engine { clock.function() };

    void SetUp() override
    {
        // These tests decode real files on the engine's own jobs, so the loader is set before a
        // slot is loaded.
        engine.setReferenceLoader (loadReference);
        engine.prepare (engineRate, 480);
    }
};

TEST_F (RealLoadsTest, PrepareAtAnotherRateReloadsAndKeepsTrimsAndThePositionInSeconds)
{
    ASSERT_TRUE (engine.loadSlot (0, files.wav ("two.wav", 48000, 2, 2.0)));
    ASSERT_TRUE (finishJobs (engine));
    ASSERT_EQ (engine.getSlotState (0), SlotState::loaded);
    engine.setReferenceTrimDb (-4.5);
    engine.setOutputTrimDb (-2.0);
    // The seek takes a fraction of the length: 0.25 of 2 s is the 0.5 s expected below.
    ASSERT_TRUE (engine.seekSlot (0, 0.25));

    engine.prepare (44100.0, 512);
    // The slot must show the reload as soon as prepare returns, before a job has finished.
    EXPECT_EQ (engine.getSlotState (0), SlotState::loading);
    ASSERT_TRUE (finishJobs (engine));

    const auto view = engine.getSnapshot().slots[0];
    EXPECT_EQ (view.state, SlotState::loaded);
    EXPECT_DOUBLE_EQ (view.lengthSeconds, 2.0);
    EXPECT_DOUBLE_EQ (view.positionSeconds, 0.5);
    EXPECT_EQ (engine.getReferenceTrimDb(), -4.5);
    EXPECT_EQ (engine.getOutputTrimDb(), -2.0);

    Transport transport { engine, 441 };
    transport.play (sine (44100.0, 997.0, 0.1, 0.01));
    // 0.5 s at 44100 is frame 22050, and the 0.01 s played adds one block of 441.
    EXPECT_EQ (engine.getSlotPlayPosition (0), 22050 + 441) << "plays on from 0.5 s at the new rate";
}

TEST_F (RealLoadsTest, AClearWhileTheFileLoadsLeavesTheSlotEmpty)
{
    ASSERT_TRUE (engine.loadSlot (1, files.make ("minute.wav", "sparse-wav", { "44100", "2", "60" })));

    // Waiting for this much progress puts the clear in the middle of the conversion, not before
    // the job has begun.
    while (engine.getSnapshot().slots[1].progress < 0.7f)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    engine.clearSlot (1);
    ASSERT_TRUE (finishJobs (engine, 60000));
    // The job was under way when the slot was cleared, so its outcome must not fill the slot
    // afterwards.
    EXPECT_EQ (engine.getSlotState (1), SlotState::empty);
    EXPECT_EQ (engine.getSnapshot().slots[1].lengthSeconds, 0.0);
}

TEST_F (RealLoadsTest, DestroyingTheEngineMidConversionReturnsWithinASecond)
{
    const auto file = files.make ("long.wav", "sparse-wav", { "44100", "2", "300" });
    // A separate engine on the heap can be destroyed at a chosen moment, while the fixture's own
    // lives until the test is over.
    auto doomed = std::make_unique<ReferenceEngine> (clock.function());
    doomed->setReferenceLoader (loadReference);
    doomed->prepare (engineRate, 480);
    ASSERT_TRUE (doomed->loadSlot (0, file));

    while (doomed->getSnapshot().slots[0].progress < 0.7f)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // The time covers the destructor alone, which has to end the running conversion instead of
    // waiting for five minutes of audio.
    const auto start = Clock::now();
    doomed.reset();
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (1));
}
