/*
 * Checks how the link options chosen by the user reach the bounce watcher and the shared settings
 * file. applyLinkOptions() turns an index and a typed PIN into the watcher's fields and saves
 * them, and loadLinkDefaults() fills the same fields from stored values. Results are read both
 * from the watcher and from a second view of the file, so a value that was only set in memory
 * fails the test.
 */
#include "uploader/LinkDefaults.h"

#include "uploader/BounceWatcher.h"

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;
namespace keys = SettingsKeys;

namespace
{
struct LinkDefaults : ::testing::Test
{
    IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ApplicationProperties settings;
    std::unique_ptr<ListenLaterClient> client;
    std::unique_ptr<BounceWatcher> watcher;

    // The isolated settings are a member and so exist before this runs. The settings must be
    // opened before the client and the watcher, which both use them.
    void SetUp() override
    {
        openSharedSettings (settings);
        client = std::make_unique<ListenLaterClient> (settings);
        watcher = std::make_unique<BounceWatcher> (*client, file());
    }

    juce::PropertiesFile& file() { return *settings.getUserSettings(); }

    /** The file as another program reads it. */
    juce::PropertiesFile onDisk() const
    {
        // A new object reads the file from disk and shares no values with the one under test.
        return juce::PropertiesFile (isolated.settingsFile(), sharedSettingsOptions());
    }
};
} // namespace

TEST_F (LinkDefaults, TheChoiceBecomesTheWatchersDefaultsAndIsSavedAtOnce)
{
    struct Case
    {
        int index;
        const char* pin;
        int storedIndex, days;
        bool burn;
        const char* storedPin;
    };

    // An index outside 0 to 3 is moved to the nearest end: -1 is stored as 0 and 9 as 3. The PIN
    // keeps its digits only, so "12-34 a" becomes "1234" and "x" becomes empty. Index 3 means one
    // day with burn set.
    const Case cases[] = {
        { -1, "", 0, 1, false, "" }, { 0, "1234", 0, 1, false, "1234" }, { 2, "12-34 a", 2, 7, false, "1234" },
        { 3, "", 3, 1, true, "" },   { 9, "x", 3, 1, true, "" },
    };

    for (const auto& c : cases)
    {
        // In C++ -1 % 2 is -1, so the index -1 counts as not even and gives download = false.
        applyLinkOptions (*watcher, &file(), c.index, c.pin, c.index % 2 == 0, c.index > 0);
        EXPECT_EQ (watcher->expiryDays, c.days) << c.index;
        EXPECT_EQ (watcher->burn, c.burn) << c.index;
        EXPECT_EQ (watcher->pin, c.storedPin) << c.index;
        EXPECT_EQ (watcher->download, c.index % 2 == 0) << c.index;
        EXPECT_EQ (watcher->copyLink, c.index > 0) << c.index;

        const auto disk = onDisk();
        EXPECT_EQ (disk.getIntValue (keys::bounceExpiryIdx, -100), c.storedIndex) << c.index;
        EXPECT_EQ (disk.getIntValue (keys::bounceExpiryDays), c.days) << c.index;
        // The fallback is the opposite of the expected value, so a missing key cannot pass for a
        // right one.
        EXPECT_EQ (disk.getBoolValue (keys::bounceBurn, ! c.burn), c.burn) << c.index;
        EXPECT_EQ (disk.getValue (keys::bouncePin, "unset"), c.storedPin) << c.index;
        EXPECT_EQ (disk.getBoolValue (keys::bounceDownload, c.index % 2 != 0), c.index % 2 == 0) << c.index;
        EXPECT_EQ (disk.getBoolValue (keys::bounceCopyLink, c.index <= 0), c.index > 0) << c.index;
    }
}

TEST_F (LinkDefaults, ASaveKeepsWhatAnotherProgramWroteMeanwhile)
{
    // The token reaches the file after the settings were opened, so a save that wrote only the
    // values held in memory would lose it.
    isolated.signIn ("tok_other");
    applyLinkOptions (*watcher, &file(), 1, "", false, false);
    EXPECT_EQ (readAccountToken (file()), "tok_other");

    auto disk = onDisk();
    EXPECT_EQ (readAccountToken (disk), "tok_other");
    EXPECT_EQ (disk.getIntValue (keys::bounceExpiryDays), 3);
}

TEST_F (LinkDefaults, TheStoredDaysAndBurnRuleOverTheIndex)
{
    // Index 0 alone would give one day without burn, so the results below can only come from the
    // other two keys.
    file().setValue (keys::bounceExpiryIdx, 0);
    file().setValue (keys::bounceExpiryDays, 3);
    file().setValue (keys::bounceBurn, true);
    file().setValue (keys::bouncePin, "42");
    loadLinkDefaults (*watcher, file());
    EXPECT_EQ (watcher->expiryDays, 3);
    EXPECT_TRUE (watcher->burn);
    EXPECT_EQ (watcher->pin, "42");

    file().clear();
    loadLinkDefaults (*watcher, file());
    // With nothing stored the default is 7 days, not the one day that index 0 stands for.
    EXPECT_EQ (watcher->expiryDays, 7);
    EXPECT_FALSE (watcher->burn);
    EXPECT_FALSE (watcher->download);
    EXPECT_FALSE (watcher->copyLink);
}
