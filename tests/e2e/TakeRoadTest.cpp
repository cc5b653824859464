// Takes end to end against the stand-in: orvo-send turns a played signal into a take and a listen
// link, and recovers the link of an upload whose process was killed before the answer; the built
// bundle in a real-time host moves a waiting take into Uploaded and looks into a pending note.

#include "shared/SharedSettings.h"
#include "tests/shared/AccountTestSupport.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
struct TakeRoad : ::testing::Test
{
    IsolatedSettings isolated;
    TempFolder data, music;
    ScopedEnvironmentVariable xdgData { "XDG_DATA_HOME", data.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable musicDir { "KORVID_MUSIC_DIR", music.get().getFullPathName().toRawUTF8() };
    juce::ScopedJuceInitialiser_GUI juce;
    std::string token;

    void SetUp() override
    {
        clearRules (fixtureUrl());
        clearLog();
        alignClock (fixtureUrl());
        token = makeAccount (fixtureUrl(), uniqueEmail());
        isolated.signIn (token);
    }

    void TearDown() override { clearRules (fixtureUrl()); }

    juce::File uploaded() const { return music.get().getChildFile ("orvo/Uploaded"); }

    static juce::StringArray send (const juce::StringArray& args)
    {
        juce::StringArray command { sendExecutable().getFullPathName() };
        command.addArray (args);
        return command;
    }

    /** The bundle in the headless host, in real time, for that long; no network of its own. */
    static ProcessResult runBundle (double seconds)
    {
        ScopedEnvironmentVariable noNetwork ("KORVID_NO_NETWORK", "1");
        return runProcess ({ hostExecutable().getFullPathName(), "--plugin", senderBundle().getFullPathName(),
                             "--realtime", "--signal", "sine:440:0.1", "--seconds", juce::String (seconds) });
    }

    /** The pending note as the file holds it now (a reload keeps keys others removed, so a fresh
        read each time). */
    static juce::String noteTitle()
    {
        juce::ApplicationProperties settings;
        openSharedSettings (settings);
        return settings.getUserSettings()->getValue (SettingsKeys::pendingSaveTitle);
    }

    static void note (const juce::String& title, juce::int64 at)
    {
        juce::ApplicationProperties settings;
        openSharedSettings (settings);
        settings.getUserSettings()->setValue (SettingsKeys::pendingSaveTitle, title);
        settings.getUserSettings()->setValue (SettingsKeys::pendingSaveAt, juce::String (at));
        ASSERT_TRUE (settings.getUserSettings()->save());
    }
};

/** What follows label on a line of output, or "". */
juce::String printed (const juce::String& output, const juce::String& label)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.trimStart().startsWith (label))
            return line.fromFirstOccurrenceOf (label, false, false).trim();

    return {};
}
} // namespace

TEST_F (TakeRoad, APlayedSignalBecomesATakeAndAListenLink)
{
    const auto run = runProcess (send ({ "--take", "--studio", "road studio", "--signal", "sine:440:0.25",
                                         "--seconds", "2" }));
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto take = uploaded().getChildFile ("road studio.wav");
    EXPECT_EQ (printed (run.output, "take:"), take.getFullPathName());
    EXPECT_TRUE (take.existsAsFile());

    const auto link = printed (run.output, "listen link:");
    EXPECT_TRUE (link.startsWith (juce::String (fixtureUrl()) + "/l/")) << run.output;
    EXPECT_EQ (curl ({ link.toStdString() }).status, 200);

    EXPECT_EQ (requestsTo ("/api/upload").size(), 1u);
}

TEST_F (TakeRoad, AnUploadCutOffBeforeItsAnswerIsRecoveredByTheNextStart)
{
    // The stand-in stores the upload and holds its answer; the sender is killed meanwhile.
    addRule (fixtureUrl(), { { "path", "/api/upload" }, { "delayMs", 600000 }, { "times", 1 } });
    auto first = startProcess (send ({ "--take", "--studio", "cut off", "--seconds", "1" }));
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (dispatchUntil ([] { return ! requestsTo ("/api/upload").empty(); }, 30000));
    dispatchFor (500);
    first->kill();
    first->waitForProcessToFinish (5000);
    EXPECT_EQ (noteTitle(), "cut off") << "the note outlives the process";

    const auto studio = studioTokenFor (fixtureUrl(), token);
    const auto links = curl ({ "-H", bearer (studio), fixtureUrl() + "/api/links" }).json()["links"];
    ASSERT_EQ (links.size(), 1u);
    const auto url = juce::String (links[0]["url"].get<std::string>());

    const auto second = runProcess (send ({ "--seconds", "2" }));
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_EQ (printed (second.output, "recovered your last save."), url) << second.output;
    EXPECT_EQ (noteTitle(), "");
}

TEST_F (TakeRoad, TheBundleMovesAWaitingTakeIntoUploadedWithoutAnUpload)
{
    const auto waiting = data.get().getChildFile ("HalvoryAudio/Takes waiting for the Calvane folder/test");
    ASSERT_TRUE (waiting.createDirectory());
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    audio.setSample (0, 100, 0.5f);
    writeWav (waiting.getChildFile ("left behind.wav"), audio, 48000.0);

    const auto run = runBundle (4.0);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (uploaded().getChildFile ("left behind.wav").existsAsFile());
    EXPECT_FALSE (waiting.getChildFile ("left behind.wav").exists());
    EXPECT_TRUE (requestsTo ("/api/upload").empty());
}

TEST_F (TakeRoad, TheBundleLooksIntoAPendingNoteAndDropsAnOldOne)
{
    const struct { const char* name; juce::int64 ageMs; bool asked; } cases[] = {
        { "a minute old", 60000, true },
        { "25 hours old", 25LL * 3600000, false },
    };

    for (const auto& c : cases)
    {
        clearLog();
        note ("noted", juce::Time::currentTimeMillis() - c.ageMs);

        const auto run = runBundle (5.0);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (! requestsTo ("/api/links").empty(), c.asked) << c.name;
        EXPECT_EQ (noteTitle(), "") << c.name;
    }
}
