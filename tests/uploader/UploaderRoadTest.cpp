// The road of one bounce through the built program: written into Bounced, sent once it has stopped
// growing, listed by the service, moved to Uploaded and counted.

#include "BounceTestSupport.h"
#include "UploaderProcess.h"

#include <csignal>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Builds the whole setting before a program starts: a display, isolated settings with a signed-in
// account, and a music folder. bounced and uploaded are only paths here; the first test waits for
// the program to create them, the second creates them itself.
struct UploaderRoad : ::testing::Test
{
    VirtualDisplay display;
    IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    TempFolder music;
    juce::File bounced = music / "Bounced", uploaded = music / "Uploaded";
    std::string token;

    void SetUp() override
    {
        ASSERT_TRUE (display.ready());
        // Rules and request log belong to the service, not to this fixture, so what an earlier
        // test left there is cleared first. Otherwise a leftover rule could change the answers,
        // and old uploads would be counted.
        clearRules (fixtureUrl());
        clearLog();
        token = makeAccount (fixtureUrl(), uniqueEmail());
        ASSERT_FALSE (token.empty());
        isolated.signIn (token);
        // The folder is stored by another process, so the program finds it in the settings file
        // when it starts.
        ASSERT_EQ (runProcess ({ settingsPeerExecutable().getFullPathName(), "set", SettingsKeys::bounceFolder,
                                 music.get().getFullPathName() })
                       .exitCode,
                   0);
    }

    void TearDown() override { clearRules (fixtureUrl()); }

    // A new PropertiesFile reads the file from disk on each call, which is what lets waitFor see
    // the values the program saves meanwhile.
    juce::PropertiesFile store() const
    {
        return juce::PropertiesFile (isolated.settingsFolder().getChildFile ("CalvaneBounce.settings"), {});
    }
};
} // namespace

TEST_F (UploaderRoad, ABounceWrittenSlowlyBecomesAListenLink)
{
    UploaderProcess program;
    ASSERT_TRUE (program.running());
    ASSERT_TRUE (waitFor ([&] { return bounced.isDirectory() && uploaded.isDirectory(); })) << program.output();

    // A DAW rendering for ten seconds: the file grows a piece every second.
    TempFolder scratch;
    writeBounce (scratch / "render.wav", 48000 * 10);
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((scratch / "render.wav").loadFileAsData (bytes));
    const auto bounce = bounced / "slow bounce.wav";
    // The division drops a remainder, which an eleventh, shorter pass then writes: 1003 bytes
    // would go as ten pieces of 100 and one of 3. jmin keeps that last write inside the data.
    const auto piece = bytes.getSize() / 10;

    for (std::size_t at = 0; at < bytes.getSize(); at += piece)
    {
        // An existing file is opened at its end, so each pass appends, and the file is closed
        // again before the next one.
        juce::FileOutputStream out (bounce);
        ASSERT_TRUE (out.openedOk());
        out.write (static_cast<const char*> (bytes.getData()) + at, juce::jmin (piece, bytes.getSize() - at));
        out.flush();
        juce::Thread::sleep (1000);
        EXPECT_TRUE (requestsTo ("/api/upload").empty()) << "sent while it was still growing";
    }

    // The size has now held for a second; it must hold two more before the file goes.
    juce::Thread::sleep (1500);
    // One second of sleep after the last piece and 1.5 here make 2.5 seconds, still short of
    // three.
    EXPECT_TRUE (requestsTo ("/api/upload").empty()) << "sent before its size held three seconds";

    ASSERT_TRUE (waitFor ([&] { return (uploaded / "slow bounce.wav").existsAsFile(); })) << program.output();
    EXPECT_FALSE (bounce.exists());
    // Polled on its own, since the move of the file doesn't show that the count is already on
    // disk.
    ASSERT_TRUE (waitFor ([&] { return store().getIntValue ("sentCount") == 1; }));

    // The entry is keyed by the file's identity, not its path: the identity read in Uploaded must
    // find what was stored for the bounce. An identity of 42 would give "f42.state".
    const auto key =
        "f" + juce::String (*fileIdentity ((uploaded / "slow bounce.wav").getFullPathName().toStdString()));
    EXPECT_EQ (store().getValue (key + ".state"), "done");
    EXPECT_EQ (store().getValue (key + ".name"), "slow bounce.wav");
    const auto link = store().getValue (key + ".link").toStdString();

    const auto links =
        curl ({ "-H", bearer (studioTokenFor (fixtureUrl(), token)), fixtureUrl() + "/api/links" }).json();
    // An assertion that stops the test, because the next lines index the first link.
    ASSERT_EQ (links["links"].size(), 1u) << links.dump();
    EXPECT_EQ (links["links"][0]["title"], "slow bounce");
    EXPECT_EQ (links["links"][0]["url"], link);

    const auto uploads = requestsTo ("/api/upload");
    ASSERT_EQ (uploads.size(), 1u);
    const auto& form = uploads[0]["form"];
    const std::vector<std::pair<std::string, std::string>> fields = {
        { "title", "slow bounce" }, { "expiry", "7" }, { "pin", "" },
        { "message", "" },          { "burn", "" },    { "download", "" },
    };
    // The fields are compared by position, so their order is checked too. The file part comes
    // last, at index 6, after the six text fields.
    ASSERT_EQ (form.size(), fields.size() + 1) << form.dump();

    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        EXPECT_EQ (form[i]["name"], fields[i].first);
        // The default tells a field without a value from one whose value is empty, as pin's must
        // be.
        EXPECT_EQ (form[i].value ("value", "(none)"), fields[i].second) << fields[i].first;
    }

    EXPECT_EQ (form[6]["name"], "file");
    EXPECT_EQ (form[6]["fileName"], "slow bounce.wav");
    EXPECT_EQ (form[6]["contentType"], "audio/wav");
    // The full size shows that no half-written bounce was sent.
    EXPECT_EQ (form[6]["bytes"], (std::int64_t) bytes.getSize());

    EXPECT_EQ (program.stop (SIGTERM, 2000), 0);
}

TEST_F (UploaderRoad, ASignalDuringAStalledUploadQuitsAndTheFileGoesAtTheNextStart)
{
    addRule (fixtureUrl(), { { "method", "POST" }, { "path", "/api/upload" }, { "stall", true } });
    // The bounce lies there before the program starts, so it must be found at the start and not by
    // a later change.
    ASSERT_TRUE (ensureFolders (music.get()));
    writeBounce (bounced / "mix.wav");

    {
        UploaderProcess program;
        ASSERT_TRUE (waitFor ([] { return ! requestsTo ("/api/upload").empty(); })) << program.output();
        // The request has been seen by now; this lets the signal fall well inside the stall.
        juce::Thread::sleep (300);

        EXPECT_EQ (program.stop (SIGTERM, 2000), 0) << "shutdown ends the stalled upload: " << program.output();
        EXPECT_TRUE ((bounced / "mix.wav").existsAsFile());
    }

    // The stall rule would hold up the second program's upload as well. Nothing is written again:
    // the file still in Bounced is what it must send.
    clearRules (fixtureUrl());
    UploaderProcess again;
    ASSERT_TRUE (waitFor ([&] { return (uploaded / "mix.wav").existsAsFile(); })) << again.output();
    EXPECT_TRUE (waitFor ([&] { return store().getIntValue ("sentCount") == 1; }));
    EXPECT_EQ (again.stop (SIGTERM, 2000), 0);
}
