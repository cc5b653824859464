/*
 * Checks the settings file that several programs share: where it lies, and how the account token
 * in it is written, read and removed. Each test opens the file in this process, and many also run
 * a peer program that reads or writes the same file from outside. The two meet only on disk, so a
 * value seen by the peer has been saved, while a change by the peer reaches this process's copy
 * only when the file is read again. The token goes through readAccountToken and writeAccountToken,
 * and an empty result stands for signed out, whatever the cause.
 */
#include "shared/SharedSettings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvid;
using korvid::test::runProcess;

namespace
{
struct SharedSettingsTest : ::testing::Test
{
    korvid::test::IsolatedSettings isolated;

    // The returned reference belongs to the given ApplicationProperties, so the caller has to keep
    // that object alive for as long as it uses the settings.
    juce::PropertiesFile& open (juce::ApplicationProperties& properties)
    {
        openSharedSettings (properties);
        return *properties.getUserSettings();
    }

    // Each call starts a new process, which therefore begins with the file as it is on disk at
    // that moment.
    korvid::test::ProcessResult peer (const juce::StringArray& args)
    {
        juce::StringArray command { korvid::test::settingsPeerExecutable().getFullPathName() };
        command.addArray (args);
        return runProcess (command);
    }
};
}

TEST_F (SharedSettingsTest, NamespaceNamesTheFolder)
{
    // A variable that is set but empty is not the same as one that is unset: the first still adds
    // the dash, the second gives the plain folder name.
    const struct { const char* ns; const char* folder; } cases[] = {
        { "test", "HalvoryAudio-test" },
        { "", "HalvoryAudio-" },
        { nullptr, "HalvoryAudio" },
    };

    for (const auto& c : cases)
    {
        if (c.ns != nullptr)
            ::setenv ("KORVID_SETTINGS_NS", c.ns, 1);
        else
            ::unsetenv ("KORVID_SETTINGS_NS");

        // The folder name has to be a full path here, since juce::File expects an absolute one.
        // The checks below walk up from it to XDG_CONFIG_HOME.
        const auto file = juce::File (sharedSettingsOptions().folderName).getChildFile ("Korvid.settings");
        EXPECT_EQ (sharedSettingsOptions().getDefaultFile(), file);
        EXPECT_EQ (file.getParentDirectory().getFileName(), c.folder);
        EXPECT_EQ (file.getParentDirectory().getParentDirectory().getFullPathName(),
                   juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    }
}

TEST_F (SharedSettingsTest, TokenIsStoredProtectedAndReadBack)
{
    juce::ApplicationProperties properties;
    auto& settings = open (properties);

    ASSERT_TRUE (writeAccountToken (settings, "tok_abc"));
    EXPECT_EQ (readAccountToken (settings), "tok_abc");

    // The key's name stays readable in the file; only the value must not appear as it was given.
    const auto onDisk = isolated.settingsFile().loadFileAsString();
    EXPECT_TRUE (onDisk.contains ("listenLaterToken"));
    EXPECT_FALSE (onDisk.contains ("tok_abc"));

    struct stat info {};
    ASSERT_EQ (::stat (isolated.settingsFolder().getFullPathName().toRawUTF8(), &info), 0);
    // The mask leaves just the permission bits: 0700 lets the owner in and shuts out group and
    // others.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (SharedSettingsTest, LegacyPlainTokenSignsInAndIsStoredProtectedAtOpen)
{
    // The peer's plain "set" stores the text as it is, which gives the legacy form. The next line
    // makes sure of that, or the later check for its absence would prove nothing.
    EXPECT_EQ (peer ({ "set", "listenLaterToken", "plain_token_1" }).exitCode, 0);
    ASSERT_TRUE (isolated.settingsFile().loadFileAsString().contains ("plain_token_1"));

    juce::ApplicationProperties properties;
    auto& settings = open (properties);

    EXPECT_EQ (readAccountToken (settings), "plain_token_1");
    EXPECT_FALSE (isolated.settingsFile().loadFileAsString().contains ("plain_token_1"));
    // The rewritten value must still open in another process, so protecting it has not tied it to
    // this one.
    EXPECT_EQ (peer ({ "read-token" }).output, "plain_token_1");
}

TEST_F (SharedSettingsTest, SignOutKeepsEveryOtherKeyEvenOnesWrittenSinceLoading)
{
    juce::ApplicationProperties properties;
    auto& settings = open (properties);
    settings.setValue (SettingsKeys::bounceFolder, "/music/orvo");
    settings.save();
    ASSERT_TRUE (writeAccountToken (settings, "tok_abc"));

    // Another program writes a key after this one loaded the file.
    ASSERT_EQ (peer ({ "set", "bouncePin", "4321" }).exitCode, 0);

    // The copy in memory was loaded before the peer wrote bouncePin. Saving that copy as a whole
    // would wipe the peer's key, so the write has to take in the file's present content first.
    ASSERT_TRUE (writeAccountToken (settings, {}));
    EXPECT_EQ (readAccountToken (settings), "");
    EXPECT_EQ (peer ({ "read-token" }).output, "");
    EXPECT_EQ (peer ({ "get", "bouncePin" }).output, "4321");
    EXPECT_EQ (peer ({ "get", "bounceFolder" }).output, "/music/orvo");
}

TEST_F (SharedSettingsTest, SigningOutATokenThatWasThereAtOpenReadsSignedOut)
{
    // The token is on disk before the settings are opened, so here the sign-out has to remove a
    // value that came from loading rather than from a write by this process.
    ASSERT_EQ (peer ({ "write-token", "tok_at_open" }).exitCode, 0);

    juce::ApplicationProperties properties;
    auto& settings = open (properties);
    ASSERT_EQ (readAccountToken (settings), "tok_at_open");

    ASSERT_TRUE (writeAccountToken (settings, {}));
    EXPECT_EQ (readAccountToken (settings), "");
    // The first read looks at memory; after the reload the same question is put to the file, where
    // the old token must not come back.
    settings.reload();
    EXPECT_EQ (readAccountToken (settings), "");
}

TEST_F (SharedSettingsTest, TwoProgramsSeeEachOthersTokenAfterAReload)
{
    juce::ApplicationProperties properties;
    auto& settings = open (properties);

    ASSERT_EQ (peer ({ "write-token", "tok_from_uploader" }).exitCode, 0);
    EXPECT_EQ (readAccountToken (settings), "") << "the copy in memory is not reloaded by a read";
    settings.reload();
    EXPECT_EQ (readAccountToken (settings), "tok_from_uploader");

    ASSERT_TRUE (writeAccountToken (settings, "tok_from_plugin"));
    EXPECT_EQ (peer ({ "read-token" }).output, "tok_from_plugin");
}

TEST_F (SharedSettingsTest, ValueThatCannotBeOpenedReadsAsSignedOut)
{
    juce::ApplicationProperties properties;
    auto& settings = open (properties);
    ASSERT_TRUE (writeAccountToken (settings, "tok_abc"));

    // The user's key is gone (another machine's settings copied over, say).
    ASSERT_TRUE (isolated.settingsFolder().getChildFile ("Korvid.key").deleteFile());
    EXPECT_EQ (readAccountToken (settings), "");

    // This value has the prefix of a protected one but a rest that cannot be decoded. It must read
    // as signed out and not be handed back as if it were a plain legacy token.
    settings.setValue (SettingsKeys::listenLaterToken, "sbx1:not-base64-at-all");
    EXPECT_EQ (readAccountToken (settings), "");
}

TEST_F (SharedSettingsTest, WriteFailsWithoutStoringInTheClear)
{
    juce::ApplicationProperties properties;
    auto& settings = open (properties);

    // A folder stands where the key must go, so no key can be made (root ignores permissions).
    const auto keyFile = isolated.settingsFolder().getChildFile ("Korvid.key");
    ASSERT_TRUE (keyFile.createDirectory());
    // A file inside keeps the folder from being removed as an empty one to make room for the key.
    ASSERT_TRUE (keyFile.getChildFile ("blocker").replaceWithText ("x"));

    // Without a key the write must report failure and leave the token neither in memory nor on
    // disk, rather than fall back to plain text.
    EXPECT_FALSE (writeAccountToken (settings, "tok_secret"));
    EXPECT_EQ (readAccountToken (settings), "");
    EXPECT_FALSE (isolated.settingsFile().loadFileAsString().contains ("tok_secret"));
}
