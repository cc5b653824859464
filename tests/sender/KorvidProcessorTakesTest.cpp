// Takes through the processor against the stand-in: a played take becomes a file in Uploaded and a
// listen link, the presses live and takes refuse each other, a new rate, failures the face shows,
// waiting takes without a music folder, and takes the processor goes away with.

#include "sender/engine/KorvidProcessor.h"

#include "shared/MusicFolder.h"
#include "shared/SharedSettings.h"
#include "tests/shared/AccountTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

using namespace korvid;
using namespace korvid::test;

namespace
{
/** A transport the test starts and stops. */
struct SwitchedHost final : juce::AudioPlayHead
{
    // Handed over with the next processBlock call. A plain bool is enough, because the test sets
    // it and calls processBlock on the same thread.
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
};

// What a WAV file says of itself. The zeros stand for a file that could not be read, so a
// comparison fails on them without a further check.
struct ReadBack
{
    double rate = 0.0;
    int bits = 0, channels = 0;
    juce::int64 frames = 0;
};

ReadBack readBack (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; the final true has the format delete the stream
    // if it is not a WAV file.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    return { reader->sampleRate, (int) reader->bitsPerSample, (int) reader->numChannels, reader->lengthInSamples };
}

// Gives the processor temporary data and music folders and a signed-in account. The variables are
// set before JUCE starts, and makeProcessor runs later still, so no take lands in the user's own
// folders.
struct ProcessorTakes : ::testing::Test
{
    IsolatedSettings isolated;
    TempFolder data, music;
    ScopedEnvironmentVariable xdgData { "XDG_DATA_HOME", data.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable musicDir { "KORVID_MUSIC_DIR", music.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable noNetwork { "KORVID_NO_NETWORK", "1" };
    juce::ScopedJuceInitialiser_GUI juce;
    SwitchedHost host;
    double rate = 48000.0;
    double phase = 1.0; // no exactly-zero first frame to trim

    void SetUp() override
    {
        clearRules (fixtureUrl());
        clearLog();
        isolated.signIn (makeAccount (fixtureUrl(), uniqueEmail()));
    }

    void TearDown() override { clearRules (fixtureUrl()); }

    juce::File uploaded() const { return (music / "orvo").getChildFile (MusicFolderNames::uploaded); }

    std::unique_ptr<KorvidProcessor> makeProcessor()
    {
        auto p = std::make_unique<KorvidProcessor>();
        // The processor keeps a pointer to the fixture's host, so it must be gone before the
        // fixture is. The tests hold it in a local variable for that reason.
        p->setPlayHead (&host);
        p->prepareToPlay (rate, 512);
        return p;
    }

    /** seconds of a -12 dB tone (or of zeros) with the transport playing, in 512-frame blocks. */
    void play (KorvidProcessor& p, double seconds, bool silent = false)
    {
        host.playing = true;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        // Rounds up to whole blocks: 1.0 s at 48000 is 93.75 blocks, so 94 are played, or 48128
        // frames. The blocks run as fast as they can and not in real time.
        for (int done = 0; done < (int) (seconds * rate); done += buffer.getNumSamples())
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto sample = silent ? 0.0f : (float) (0.25 * std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / rate;
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }

            p.processBlock (buffer, midi);
        }
    }

    // One block with the transport stopped, because the processor learns of the stop from
    // processBlock alone.
    void stop (KorvidProcessor& p)
    {
        host.playing = false;
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    /** Arms, plays and stops: the take is finished and the tick writes it. */
    void recordTake (KorvidProcessor& p, double seconds, bool silent = false)
    {
        // A stopped block before arming makes the following play a new start of the transport,
        // whatever the test did before.
        stop (p);
        p.armRecording();
        play (p, seconds, silent);
        stop (p);
    }

    // Returns at once if a link is already there, so it can wait for the first link of a processor
    // but not for a later one.
    static bool waitForLink (KorvidProcessor& p)
    {
        return dispatchUntil ([&] { return p.getAccount().getLink().isNotEmpty(); }, 15000);
    }
};

std::vector<juce::File> wavsIn (const juce::File& folder)
{
    const auto found = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    return { found.begin(), found.end() };
}
} // namespace

TEST_F (ProcessorTakes, APlayedTakeBecomesAFileInUploadedAndAListenLink)
{
    auto p = makeProcessor();
    p->setStudioName ("Studio B");
    p->armRecording();
    EXPECT_TRUE (p->isTakeArmed());
    play (*p, 2.0);
    EXPECT_TRUE (p->isTakeRecording());
    stop (*p);

    ASSERT_TRUE (waitForLink (*p)) << p->getAccount().getStatus();
    const auto file = uploaded().getChildFile ("Studio B.wav");
    EXPECT_EQ (p->getLastSavedTake(), file);
    EXPECT_EQ (p->getSaveCount(), 1);

    const auto back = readBack (file);
    EXPECT_EQ (back.rate, rate);
    EXPECT_EQ (back.bits, 24);
    EXPECT_EQ (back.channels, 2);
    // 96000 % 512 is 256, so the sum is 96000 + 512 - 256 = 96256 frames, which is 188 whole
    // blocks.
    EXPECT_EQ (back.frames, 2 * 48000 + 512 - (2 * 48000) % 512) << "every frame played, nothing trimmed";

    const auto sent = requestsTo ("/api/upload");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_FALSE (p->isTakeArmed() || p->isTakeRecording());
}

TEST_F (ProcessorTakes, LiveAndTakesRefuseEachOther)
{
    auto p = makeProcessor();
    p->armRecording();
    p->startLive();
    EXPECT_EQ (p->getLiveCode(), "") << "going live while armed does nothing";
    EXPECT_EQ (p->getLiveState(), KorvidProcessor::LiveState::off);

    play (*p, 0.5);
    ASSERT_TRUE (p->isTakeRecording());
    p->startLive();
    EXPECT_EQ (p->getLiveCode(), "") << "going live while recording does nothing";

    p->disarmRecording();
    EXPECT_FALSE (p->isTakeArmed() || p->isTakeRecording());
    stop (*p);

    p->startLive();
    // Checked without dispatching, so the code exists as soon as startLive returns, before the
    // service has answered.
    ASSERT_NE (p->getLiveCode(), "");
    p->armRecording();
    EXPECT_FALSE (p->isTakeArmed()) << "arming while live does nothing";
    p->stopLive();
}

TEST_F (ProcessorTakes, EndsByTheStopRequestOrTheTicksGapAndANewRateEndsItAtItsOwn)
{
    auto p = makeProcessor();

    p->armRecording();
    play (*p, 1.0);
    p->requestTakeStop();
    // The transport keeps playing after the request. The take must end all the same, and the
    // blocks that follow must not start another, as nothing has been armed again.
    play (*p, 0.5);
    EXPECT_FALSE (p->isTakeRecording()) << "the stop request ends the take at the next block";

    // The host stops calling: the tick ends the take a second later.
    ASSERT_TRUE (dispatchUntil ([&] { return p->getSaveCount() == 1; }));
    stop (*p);
    p->armRecording();
    play (*p, 1.0);
    // The clock is passed in, so the gap needs no real waiting: 500 ms without a block is still a
    // pause, while 1100 ms is past the second after which the take ends.
    p->serviceTakes (juce::Time::getMillisecondCounterHiRes() + 500.0);
    EXPECT_TRUE (p->isTakeRecording());
    p->serviceTakes (juce::Time::getMillisecondCounterHiRes() + 1100.0);
    EXPECT_FALSE (p->isTakeRecording());

    // A new rate mid-take: the take so far keeps the rate it was played at.
    ASSERT_TRUE (dispatchUntil ([&] { return p->getSaveCount() == 2; }));
    stop (*p);
    p->armRecording();
    play (*p, 1.0);
    p->prepareToPlay (44100.0, 512);
    EXPECT_FALSE (p->isTakeRecording());
    ASSERT_TRUE (dispatchUntil ([&] { return p->getSaveCount() == 3; }));
    EXPECT_EQ (readBack (p->getLastSavedTake()).rate, 48000.0);

    // play and makeProcessor use this value, so it has to follow the rate the processor was
    // prepared with, or the tone and the number of blocks would be worked out for the old one.
    rate = 44100.0;
    recordTake (*p, 1.0);
    ASSERT_TRUE (dispatchUntil ([&] { return p->getSaveCount() == 4; }));
    EXPECT_EQ (readBack (p->getLastSavedTake()).rate, 44100.0);
    // Four takes under one studio name must give four files, so a later take may not overwrite an
    // earlier one.
    EXPECT_EQ (wavsIn (uploaded()).size(), 4u);
}

TEST_F (ProcessorTakes, SilenceAndAFailedWriteSayWhatHappened)
{
    auto p = makeProcessor();
    recordTake (*p, 1.0, true);
    ASSERT_TRUE (dispatchUntil ([&] { return p->getAccount().getStatus().isNotEmpty(); }));
    EXPECT_EQ (p->getAccount().getStatus(), "Nothing was captured - press play in your DAW, then stop.");
    EXPECT_FALSE (p->getAccount().getNoRetry());
    EXPECT_TRUE (wavsIn (uploaded()).empty());

    // No music folder, and a waiting folder that cannot be: the face shows its save-failed line.
    juce::ApplicationProperties settings;
    openSharedSettings (settings);
    settings.getUserSettings()->setValue (SettingsKeys::bounceFolder, (music / "gone").getFullPathName());
    settings.getUserSettings()->saveIfNeeded();
    ASSERT_TRUE ((data / "HalvoryAudio").deleteRecursively());
    // A plain file with the folder's name keeps the folder from being created, so the place for
    // waiting takes fails as well as the music folder.
    ASSERT_TRUE ((data / "HalvoryAudio").replaceWithText ("a file where a folder should be"));

    recordTake (*p, 1.0);
    // Waits for the flag and not for the status, because the silent take has already left a status
    // text and that wait would end at once.
    ASSERT_TRUE (dispatchUntil ([&] { return p->getAccount().getNoRetry(); }));
    EXPECT_EQ (p->getAccount().getStatus(), "Couldn't save. Try again.");
    EXPECT_TRUE (requestsTo ("/api/upload").empty());
}

TEST_F (ProcessorTakes, WithoutAMusicFolderATakeWaitsIsUploadedAndMovesOnceThereIsOne)
{
    juce::ApplicationProperties settings;
    openSharedSettings (settings);
    // Chosen in the settings but not created yet, so the take has no music folder to go to.
    const auto chosen = music / "chosen";
    settings.getUserSettings()->setValue (SettingsKeys::bounceFolder, chosen.getFullPathName());
    settings.getUserSettings()->saveIfNeeded();

    auto p = makeProcessor();
    p->setStudioName ("waiting");
    recordTake (*p, 1.0);
    ASSERT_TRUE (waitForLink (*p)) << p->getAccount().getStatus();
    EXPECT_TRUE (p->hasWaitingTakes());
    const auto waiting = p->getLastSavedTake();
    EXPECT_TRUE (waiting.existsAsFile());
    EXPECT_TRUE (waiting.isAChildOf (data.get()));

    // Gives the processor time to look for the folder again. It must neither move the take nor
    // create the folder itself.
    dispatchFor (2500);
    EXPECT_TRUE (waiting.existsAsFile()) << "no folder yet: it waits";

    ASSERT_TRUE (chosen.createDirectory());
    ASSERT_TRUE (dispatchUntil ([&] { return ! p->hasWaitingTakes(); }, 5000));
    EXPECT_FALSE (waiting.existsAsFile());
    EXPECT_TRUE (chosen.getChildFile ("Uploaded/waiting.wav").existsAsFile());
    // The count covers the whole test: one upload from the waiting place and none after the move.
    EXPECT_EQ (requestsTo ("/api/upload").size(), 1u) << "a moved take is not uploaded again";
}

TEST_F (ProcessorTakes, TakesThePlugInGoesAwayWithAreWrittenWithoutAnUpload)
{
    // Recording as it goes, and finished a moment before: both are on disk afterwards.
    auto p = makeProcessor();
    p->setStudioName ("recording");
    p->armRecording();
    play (*p, 1.0);
    // Destroyed in the middle of a take. The file is read right after this, so the destructor has
    // to finish the take and write it before it returns.
    p.reset();
    EXPECT_EQ (readBack (uploaded().getChildFile ("recording.wav")).frames, 48128);

    p = makeProcessor();
    p->setStudioName ("queued");
    recordTake (*p, 1.0);
    p->finishTake ({}, {});
    // No messages are dispatched between the end of the take and this line, so the file has to be
    // written without a turn of the message loop.
    p.reset();
    EXPECT_EQ (readBack (uploaded().getChildFile ("queued.wav")).frames, 48128);

    // Leaves time for a late upload to reach the log, as an empty log straight after the reset
    // would prove little.
    dispatchFor (300);
    EXPECT_TRUE (requestsTo ("/api/upload").empty());
}
