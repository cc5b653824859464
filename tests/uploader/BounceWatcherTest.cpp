/*
 * Runs a folder watcher against real files and a local upload server: audio files enter a queue,
 * must keep their size over several ticks, are uploaded, then move to the uploaded folder, with
 * the outcome stored under the file's key. Queue tests call tick() by hand or look at the queue,
 * while upload tests run the message loop until a state appears. Retry times follow nowMs, which
 * tests move forward themselves. Accounts, server rules and replaced key functions are mostly set
 * up before startFromSettings(), because that call scans the folder at once.
 */
#include "BounceTestSupport.h"

#include "shared/CallbackTimer.h"
#include "uploader/SettingsReload.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
using BounceQueue = BounceWatcherTest;
using BounceUploads = BounceWatcherTest;

// Changes only the length, so no audio has to be written. The assertion inside returns from this
// helper alone: a failed truncate marks the test as failed, but the caller goes on.
void resize (const juce::File& file, juce::int64 size)
{
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
}
} // namespace

//==============================================================================
TEST_F (BounceQueue, ReadyAfterThreeSecondsWithoutChange)
{
    // No file can have a negative size, so the marker can share the list with real sizes.
    constexpr juce::int64 placeholder = -1;

    struct Case
    {
        const char* what;
        std::vector<juce::int64> sizes; // one per tick; placeholder: the file is a cloud placeholder
        std::vector<int> stableTicks;   // after each tick
    };

    // The first reading has nothing to be compared with, so three ticks without change need four
    // equal readings. In the third case 100, 100, 100 counts 0, 1, 2, then 200 differs and gives
    // 0, and three more readings of 200 reach 3. An empty file stays at 0 however long its size
    // holds.
    const Case cases[] = {
        { "an empty file is never ready", { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 } },
        { "ready on the fourth equal reading", { 100, 100, 100, 100 }, { 0, 1, 2, 3 } },
        { "a change starts the count again", { 100, 100, 100, 200, 200, 200, 200 }, { 0, 1, 2, 0, 1, 2, 3 } },
        { "a placeholder resets it", { 100, 100, 100, placeholder, 100, 100, 100, 100 }, { 0, 1, 2, 0, 0, 1, 2, 3 } },
    };

    bool isPlaceholder = false;
    // The lambda holds a reference, so the loop below can switch the answer before each tick
    // without setting the test again.
    watcher->setPlaceholderTest ([&] (const juce::File&) { return isPlaceholder; });
    watcher->startFromSettings();
    ASSERT_TRUE (watcher->isWatching());

    for (const auto& c : cases)
    {
        const auto bounce = bounced / "growing.wav";
        ASSERT_TRUE (bounce.create());
        // The watcher started on an empty folder and no message loop runs to report the new file,
        // so the scan is called directly.
        watcher->queueNewBounces();
        const auto key = keyFor (bounce);
        ASSERT_EQ (watcher->getQueue().count (key), 1u) << c.what;

        // Driven by hand (the loop is not run, so the watcher's own timer stays still); signed
        // out, so nothing is sent.
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
        {
            isPlaceholder = c.sizes[i] == placeholder;

            // The file keeps its old length during a placeholder tick. In the last case the next
            // reading is therefore 100 again and still counts 0, which shows that the remembered
            // size is dropped along with the count.
            if (! isPlaceholder)
                resize (bounce, c.sizes[i]);

            watcher->tick();
            EXPECT_EQ (watcher->getQueue().at (key).stableTicks, c.stableTicks[i]) << c.what << ", tick " << i;
        }

        ASSERT_TRUE (bounce.deleteFile());
        // A missing file is only noticed by a tick. It also leaves the queue empty for the next
        // case, which uses the same file name.
        watcher->tick();
        EXPECT_TRUE (watcher->getQueue().empty()) << c.what << ": a file gone leaves the queue";
    }
}

TEST_F (BounceQueue, OnlyAudioFilesThatAreNotHidden)
{
    // Upper case extensions count, a leading dot hides a file, and only the last extension
    // matters, so mix.wav.part is not audio.
    for (const auto* name : { "mix.wav", "MIX2.WAV", "a.aif", "b.aiff", "c.flac", "d.mp3", "e.m4a", "f.aac",
                              ".draft.wav", "notes.txt", "mix.wav.part" })
        ASSERT_TRUE ((bounced / name).replaceWithText ("audio"));

    // A directory with an audio name must not be queued either.
    ASSERT_TRUE ((bounced / "folder.wav").createDirectory());
    watcher->startFromSettings();

    juce::StringArray queued;

    for (const auto& [key, entry] : watcher->getQueue())
        queued.add (entry.file.getFileName());

    // The queue is ordered by key, not by name, so the names are sorted here without regard to
    // case. The dot sorts before the digit 2, which puts mix.wav ahead of MIX2.WAV.
    queued.sort (true);
    EXPECT_EQ (queued.joinIntoString (" "), "a.aif b.aiff c.flac d.mp3 e.m4a f.aac mix.wav MIX2.WAV");
}

TEST_F (BounceQueue, TenFilesCopiedAtOnceAreAllQueued)
{
    watcher->startFromSettings();
    TempFolder elsewhere;

    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE ((elsewhere / ("take " + juce::String (i) + ".wav")).replaceWithText ("audio"));

    // The files are complete before they are moved in, so they arrive in a quick burst. The test
    // asks for ten queue entries and not for ten notifications, since changes may be reported
    // together.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE ((elsewhere / ("take " + juce::String (i) + ".wav"))
                         .moveFileTo (bounced / ("take " + juce::String (i) + ".wav")));

    EXPECT_TRUE (dispatchUntil ([&] { return watcher->getQueue().size() == 10; }, 5000));
}

TEST_F (BounceQueue, AFileWhoseIdentityCannotBeReadWaitsForTheNextScan)
{
    bool readable = false;
    // An empty optional is how a key function says that the file cannot be identified now. Such a
    // file is left out of the queue, not queued under an empty key.
    watcher->setKeyOf ([&] (const juce::File&)
                       { return readable ? std::optional<juce::String> ("f7") : std::nullopt; });
    ASSERT_TRUE ((bounced / "mix.wav").replaceWithText ("audio"));
    watcher->startFromSettings();
    EXPECT_TRUE (watcher->getQueue().empty());

    readable = true;
    // Nothing in the folder has changed since the first scan, so the next one is asked for here.
    watcher->queueNewBounces();
    EXPECT_EQ (watcher->getQueue().count ("f7"), 1u);
}

TEST_F (BounceQueue, NoFolderNoWatching)
{
    file().setValue (SettingsKeys::bounceFolder, (music / "missing").getFullPathName());
    watcher->startFromSettings();
    EXPECT_FALSE (watcher->isWatching());
    EXPECT_EQ (watcher->getRoot(), juce::File());

    // A path that is not absolute is refused like a missing folder, and the same watcher can be
    // started again after a refusal.
    file().setValue (SettingsKeys::bounceFolder, "relative/path");
    watcher->startFromSettings();
    EXPECT_FALSE (watcher->isWatching());
}

//==============================================================================
TEST_F (BounceUploads, SendsMovesStoresAndCounts)
{
    signInNewAccount();
    const auto bounce = bounced / "First Mix.wav";
    writeBounce (bounce);
    // The key is read while the file is still here, since a finished upload moves it away.
    const auto key = keyFor (bounce);
    watcher->startFromSettings();

    ASSERT_TRUE (waitForState (key, BounceState::done));
    EXPECT_FALSE (bounce.exists());
    EXPECT_TRUE ((uploaded / "First Mix.wav").existsAsFile());
    EXPECT_EQ (watcher->getSentCount(), 1);
    EXPECT_TRUE (watcher->getStore().getValue (key + ".link").startsWith ("http"));
    EXPECT_TRUE (watcher->getStore().getValue (key + ".token").isNotEmpty());
    EXPECT_EQ (watcher->getStore().getValue (key + ".name"), "First Mix.wav");
    EXPECT_EQ (sentNames, juce::StringArray ("First Mix"));
    EXPECT_TRUE (client->getLink().isEmpty()) << "the watcher clears the result it took";

    const auto uploads = requestsTo ("/api/upload");
    ASSERT_EQ (uploads.size(), 1u);
    // The title drops the extension, while the file name in the form and the stored name keep it.
    EXPECT_EQ (formPart (uploads[0], "title")["value"], "First Mix");
    EXPECT_EQ (formPart (uploads[0], "file")["fileName"], "First Mix.wav");
}

TEST_F (BounceUploads, TheKeyThatSortsFirstGoesFirst)
{
    signInNewAccount();
    // Keys are compared as text: "f1000" comes before "f900" because 1 sorts before 9, although
    // 900 is the smaller number.
    watcher->setKeyOf ([] (const juce::File& f) -> std::optional<juce::String>
                       { return f.getFileName() == "early.wav" ? "f900" : "f1000"; });
    writeBounce (bounced / "early.wav");
    writeBounce (bounced / "late.wav");
    watcher->startFromSettings();

    // The wait is for the key that goes last, so both requests have been made when they are
    // counted.
    ASSERT_TRUE (waitForState ("f900", BounceState::done, 30000));
    const auto uploads = requestsTo ("/api/upload");
    ASSERT_EQ (uploads.size(), 2u);
    EXPECT_EQ (formPart (uploads[0], "file")["fileName"], "late.wav") << "\"f1000\" sorts before \"f900\"";
    EXPECT_EQ (formPart (uploads[1], "file")["fileName"], "early.wav");
}

TEST_F (BounceUploads, FailuresAreRetriedOnScheduleThenStuckUntilTheFolderChanges)
{
    signInNewAccount();
    // This rule has no limit on its uses, so each upload fails until the rules are cleared below.
    addRule (fixtureUrl(), { { "method", "POST" }, { "path", "/api/upload" }, { "status", 500 } });
    const auto bounce = bounced / "mix.wav";
    writeBounce (bounce);
    const auto key = keyFor (bounce);
    watcher->startFromSettings();

    // Seconds to wait after each of the first five failures, doubling each time. The sixth failure
    // has no pause because it ends the tries.
    const int pauses[] = { 10, 20, 40, 80, 160 };

    for (int attempt = 1; attempt <= 6; ++attempt)
    {
        ASSERT_TRUE (dispatchUntil ([&] { return requestsTo ("/api/upload").size() == (std::size_t) attempt; }))
            << "attempt " << attempt;
        const auto expected = attempt < 6 ? BounceState::retry : BounceState::stuck;
        ASSERT_TRUE (waitForState (key, expected)) << "attempt " << attempt;

        // A stuck file has left the queue, so at() below would throw for it.
        if (attempt == 6)
            break;

        const auto& entry = watcher->getQueue().at (key);
        EXPECT_EQ (entry.attempts, attempt);
        // nowMs stands still while the message loop runs, so the due time can be compared exactly.
        // After the third failure it is nowMs + 40000.
        EXPECT_EQ (entry.nextTryMs, nowMs + pauses[attempt - 1] * 1000);

        // Not a moment early.
        nowMs += pauses[attempt - 1] * 1000 - 1;
        // Real time passes here so that the queue's timer can run, while the test's clock stays
        // one millisecond short of the due time.
        dispatchFor (2200);
        EXPECT_EQ (requestsTo ("/api/upload").size(), (std::size_t) attempt);
        nowMs += 1;
    }

    EXPECT_EQ (watcher->getQueue().count (key), 0u);
    // An hour on the test's clock is far longer than the longest pause, so a retry still planned
    // would be due.
    nowMs += 3600 * 1000;
    dispatchFor (2200);
    EXPECT_EQ (requestsTo ("/api/upload").size(), 6u) << "stuck: no more tries";

    // A change in the folder queues it again, with six new tries.
    clearRules (fixtureUrl());
    // The text file is not audio and is never queued itself. Its arrival is enough to start a
    // scan, which finds mix.wav again.
    ASSERT_TRUE ((bounced / "another.txt").replaceWithText ("wake"));
    ASSERT_TRUE (waitForState (key, BounceState::done));
    // Six failed requests and the one that succeeded.
    EXPECT_EQ (requestsTo ("/api/upload").size(), 7u);
}

TEST_F (BounceUploads, AFileTooBigIsSkippedWhileOthersGo)
{
    signInNewAccount();
    // The huge file gets the key that sorts first, so it would hold up the small one if it were
    // not passed over.
    watcher->setKeyOf ([] (const juce::File& f) -> std::optional<juce::String>
                       { return f.getFileName() == "huge.wav" ? "f1" : "f2"; });
    const auto huge = bounced / "huge.wav";
    ASSERT_TRUE (huge.create());
    // One byte over the limit is the smallest size that must be refused.
    resize (huge, ListenLaterClient::defaultMaxFileBytes + 1); // sparse: nothing is written
    writeBounce (bounced / "small.wav");
    watcher->startFromSettings();

    ASSERT_TRUE (waitForState ("f2", BounceState::done, 30000));
    EXPECT_EQ (stateOf ("f1"), BounceState::toobig);
    EXPECT_EQ (watcher->getStore().getValue ("f1.name"), "huge.wav");
    EXPECT_TRUE (huge.existsAsFile());
    // The single request belongs to small.wav, so the size was checked before anything was sent
    // for the huge file.
    EXPECT_EQ (requestsTo ("/api/upload").size(), 1u);
}

TEST_F (BounceUploads, NeverOverAFileInUploaded)
{
    signInNewAccount();
    ASSERT_TRUE ((uploaded / "mix.wav").replaceWithText ("first"));
    ASSERT_TRUE ((uploaded / "mix (2).wav").replaceWithText ("second"));
    // A name that reads as free but is taken when the move comes: a link that points nowhere.
    ASSERT_TRUE ((uploaded / "gone").createSymbolicLink (uploaded / "mix (3).wav", true));
    const auto bounce = bounced / "mix.wav";
    writeBounce (bounce);
    const auto key = keyFor (bounce);
    watcher->startFromSettings();

    ASSERT_TRUE (waitForState (key, BounceState::done));
    EXPECT_EQ ((uploaded / "mix.wav").loadFileAsString(), "first");
    EXPECT_EQ ((uploaded / "mix (2).wav").loadFileAsString(), "second");
    // Still being a link shows that the move did not replace it. The name (3) was given up for
    // (4).
    EXPECT_TRUE ((uploaded / "mix (3).wav").isSymbolicLink());
    EXPECT_TRUE ((uploaded / "mix (4).wav").existsAsFile());
    EXPECT_EQ (keyFor (uploaded / "mix (4).wav"), key) << "the key stays with the file";
}

TEST_F (BounceUploads, AnUploadFinishedBeforeAQuitMovesSilentlyAtTheNextStart)
{
    const auto bounce = bounced / "mix.wav";
    writeBounce (bounce);
    const auto key = keyFor (bounce);
    auto& store = watcher->getStore();
    // These values are what a program leaves behind when it quits after the upload and before the
    // move. They are saved first, because the new watcher stands for the next start.
    store.setValue (key + ".state", BounceState::uploaded);
    store.setValue (key + ".link", "http://localhost:8742/l/abc");
    store.setValue (key + ".token", "lt_abc");
    ASSERT_TRUE (store.save());
    makeWatcher();

    watcher->startFromSettings();
    // No message loop runs before these checks, so the move is done inside startFromSettings(). It
    // needs no account, and the file is counted as sent without being announced in sentNames.
    EXPECT_TRUE ((uploaded / "mix.wav").existsAsFile());
    EXPECT_EQ (stateOf (key), BounceState::done);
    EXPECT_EQ (watcher->getSentCount(), 1);
    EXPECT_TRUE (sentNames.isEmpty());
    EXPECT_TRUE (watcher->getQueue().empty());
}

TEST_F (BounceUploads, ABounceOnTheInodeOfASentFileIsSent)
{
    signInNewAccount();
    const auto sentBounce = bounced / "sent.wav";
    writeBounce (sentBounce);
    const auto sentKey = keyFor (sentBounce);
    watcher->startFromSettings();
    ASSERT_TRUE (waitForState (sentKey, BounceState::done));

    // The word struct is needed here because stat is also the name of a function.
    struct stat info
    {
    };
    ASSERT_EQ (::stat ((uploaded / "sent.wav").getFullPathName().toRawUTF8(), &info), 0);
    const auto inode = info.st_ino;
    ASSERT_TRUE ((uploaded / "sent.wav").deleteFile());

    // The next new file gets the freed inode; write candidates until one has it.
    juce::File next;

    // Candidates are kept, so each one holds on to its inode and the next must get another. They
    // lie outside the bounced folder, where the watcher does not queue them.
    for (int i = 0; i < 200 && next == juce::File(); ++i)
    {
        const auto candidate = music / ("candidate " + juce::String (i) + ".wav");
        writeBounce (candidate);

        if (::stat (candidate.getFullPathName().toRawUTF8(), &info) == 0 && info.st_ino == inode)
            next = candidate;
    }

    ASSERT_NE (next, juce::File()) << "the file system never reused the inode";
    // A rename within one file system keeps the inode, so new.wav arrives with the number the sent
    // file had. Its key must still differ, or the stored done state would apply to it.
    ASSERT_TRUE (next.moveFileTo (bounced / "new.wav"));
    const auto newKey = keyFor (bounced / "new.wav");
    EXPECT_NE (newKey, sentKey);

    ASSERT_TRUE (waitForState (newKey, BounceState::done));
    EXPECT_TRUE ((uploaded / "new.wav").existsAsFile());
}

TEST_F (BounceUploads, AnUploadThePanelAbandonedIsRetriedAndNeverTakesThePanelsLink)
{
    signInNewAccount();
    // Only the first upload hangs. The panel's own upload and the later retry get normal answers.
    addRule (fixtureUrl(), { { "method", "POST" }, { "path", "/api/upload" }, { "stall", true }, { "times", 1 } });
    const auto bounce = bounced / "mix.wav";
    writeBounce (bounce);
    const auto key = keyFor (bounce);
    watcher->startFromSettings();
    ASSERT_TRUE (waitForState (key, BounceState::uploading));
    ASSERT_TRUE (dispatchUntil ([&] { return requestsTo ("/api/upload").size() == 1; }));

    // The panel abandons the watcher's upload and makes its own link (its staged file).
    const auto dropped = music / "dropped.wav";
    writeBounce (dropped);
    client->cancelSave();
    // The client must be free again before the panel's link can be started.
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
    ASSERT_GT (client->makeListenLink (dropped, "dropped", 7, {}, {}, false, false), 0);
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
    // Kept for two comparisons: the watcher must leave this result in the client, and its own link
    // must be a different one.
    const auto panelLink = client->getLink();
    ASSERT_TRUE (panelLink.isNotEmpty());

    ASSERT_TRUE (waitForState (key, BounceState::retry));
    EXPECT_TRUE (bounce.existsAsFile()) << "never moved for a link it did not make";
    EXPECT_TRUE (watcher->getStore().getValue (key + ".link").isEmpty());
    EXPECT_TRUE (sentNames.isEmpty());
    EXPECT_EQ (client->getLink(), panelLink) << "the panel's result is left alone";

    // Ten seconds is the first pause of the retry schedule, so the abandoned upload counts as one
    // failed attempt.
    nowMs += 10000;
    ASSERT_TRUE (waitForState (key, BounceState::done));
    EXPECT_NE (watcher->getStore().getValue (key + ".link"), panelLink);
}

TEST_F (BounceUploads, SignedOutFilesGoSoonAfterAnotherProgramSignsIn)
{
    const auto bounce = bounced / "mix.wav";
    writeBounce (bounce);
    const auto key = keyFor (bounce);
    watcher->startFromSettings();
    // The file becomes ready but stays queued while nobody is signed in. The extra wait below
    // gives the timer time to send it wrongly.
    ASSERT_TRUE (dispatchUntil ([&] { return watcher->getQueue().at (key).stableTicks >= 3; }, 10000));
    dispatchFor (1500);
    EXPECT_TRUE (requestsTo ("/api/upload").empty());

    // The application's reload tick, as it runs every second.
    CallbackTimer reload ([this] { reloadSharedSettingsTick (file(), *client); });
    reload.startTimer (1000);

    const auto token = makeAccount (fixtureUrl(), uniqueEmail());
    // Another process writes the token, so this client only learns of it when the reload timer
    // reads the settings again.
    ASSERT_EQ (runProcess ({ settingsPeerExecutable().getFullPathName(), "write-token", token }).exitCode, 0);
    const auto signedIn = juce::Time::getMillisecondCounter();

    ASSERT_TRUE (dispatchUntil ([&] { return ! requestsTo ("/api/upload").empty(); }, 10000));
    // The limit leaves half a second beyond the two ticks of one second. The subtraction is
    // unsigned, so it stays right when the millisecond counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - signedIn, 2500u) << "one reload tick and one queue tick";
    EXPECT_TRUE (waitForState (key, BounceState::done));
}
