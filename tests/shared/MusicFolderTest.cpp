// The music folder: the default made and stored for a fresh user, the older brand's folder, what a
// stored value means, where the base comes from, and what happens when nothing can be created.

#include "shared/MusicFolder.h"
#include "shared/SharedSettings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Members are built in the order written, and musicDir depends on it: base must exist before its
// path is read. They are destroyed in reverse, so the settings go first and both temporary places
// outlive them.
struct MusicFolderTest : ::testing::Test
{
    IsolatedSettings isolated;
    TempFolder base;
    ScopedEnvironmentVariable musicDir { "KORVID_MUSIC_DIR", base.get().getFullPathName().toRawUTF8() };
    juce::ApplicationProperties settings;

    // Only opens the settings and asks for no folder yet, so that a test can still prepare the
    // base before its first musicFolder call.
    void SetUp() override { openSharedSettings (settings); }

    /** What another program reads of the stored folder. */
    juce::String storedByPeer()
    {
        // The read happens in a separate process, so a value that was set in this program's memory
        // but not saved would not show up here.
        const auto result =
            runProcess ({ settingsPeerExecutable().getFullPathName(), "get", SettingsKeys::bounceFolder });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return result.output;
    }

    void store (const juce::String& value)
    {
        // Saving at once puts the value on disk, where the peer program can read it. A failed
        // ASSERT leaves only this helper, not the test that called it.
        settings.getUserSettings()->setValue (SettingsKeys::bounceFolder, value);
        ASSERT_TRUE (settings.getUserSettings()->save());
    }

    static void expectSubfolders (const juce::File& folder)
    {
        for (const auto* name : { "Bounced", "Uploaded", "References" })
            EXPECT_TRUE (folder.getChildFile (name).isDirectory()) << name;
    }
};
}

TEST_F (MusicFolderTest, AFreshUserGetsTheDefaultWithItsSubfoldersStored)
{
    // Nothing is stored at this point, so the call must pick the default, create it with its
    // subfolders and save the choice, all in one go.
    const auto folder = musicFolder (settings);
    EXPECT_EQ (folder, base / "orvo");
    expectSubfolders (folder);
    EXPECT_EQ (storedByPeer(), folder.getFullPathName());

    EXPECT_EQ (musicFolder (settings), folder) << "stored, it is found again";
}

TEST_F (MusicFolderTest, TheOlderBrandsFolderIsKept)
{
    // The older folder has to be there before the first musicFolder call, because that call stores
    // its result. With no Calvane folder, the same call would make and store "orvo", as in the
    // test above.
    ASSERT_TRUE ((base / "Calvane").createDirectory());
    const auto folder = musicFolder (settings);
    EXPECT_EQ (folder, base / "Calvane");
    expectSubfolders (folder);
    EXPECT_FALSE ((base / "orvo").exists());
}

TEST_F (MusicFolderTest, AStoredFolderIsUsedButNeverCreated)
{
    // The stored folder itself must already exist, but its three subfolders are still added to it.
    const auto chosen = base.get().getChildFile ("elsewhere/mine");
    ASSERT_TRUE (chosen.createDirectory());
    store (chosen.getFullPathName());
    EXPECT_EQ (musicFolder (settings), chosen);
    expectSubfolders (chosen);

    // A removed drive: no folder, and the choice stays as the user made it.
    const auto gone = base.get().getChildFile ("unplugged/music");
    const juce::String relative ("music/folder");

    // Both values give the empty File: the absolute path because nothing is there, the relative
    // one although it is not an absolute path at all. Neither may be replaced by the default, so
    // the peer must read back the same text.
    for (const auto& value : juce::StringArray { gone.getFullPathName(), relative })
    {
        store (value);
        EXPECT_EQ (musicFolder (settings), juce::File()) << value;
        EXPECT_EQ (storedByPeer(), value);
    }

    EXPECT_FALSE (gone.exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (relative).exists());
}

TEST_F (MusicFolderTest, AFolderChosenInAnotherProgramIsSeen)
{
    const auto chosen = base / "chosen";
    ASSERT_TRUE (chosen.createDirectory());
    // This first call stores the default, so the peer then overwrites a value that this program
    // already holds. The test does not reload the settings, so the second call has to pick up the
    // change from disk itself.
    EXPECT_EQ (musicFolder (settings), base / "orvo");

    const auto result = runProcess (
        { settingsPeerExecutable().getFullPathName(), "set", SettingsKeys::bounceFolder, chosen.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0);
    EXPECT_EQ (musicFolder (settings), chosen);
}

// The first half leaves Music/orvo stored, so the setting is emptied before the second half.
// Otherwise the stored folder would simply be found again and the XDG entry would never be
// consulted.
TEST_F (MusicFolderTest, WithoutTheVariableTheUsersMusicFolderIsTheBase)
{
    TempFolder home;
    const ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName().toRawUTF8());
    const ScopedEnvironmentVariable relativeBase ("KORVID_MUSIC_DIR", "relative/base");
    EXPECT_EQ (musicFolder (settings), home.get().getChildFile ("Music/orvo")) << "a relative base is ignored";

    // XDG's own choice of music folder.
    store ({});
    ASSERT_TRUE ((home / "Tunes").createDirectory());
    ASSERT_TRUE ((home / ".config").createDirectory());
    ASSERT_TRUE (
        (home.get().getChildFile (".config/user-dirs.dirs")).replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"));
    // Being declared last, this overrides both the fixture's value and the relative one. With no
    // variable, the base comes from the user-dirs file, whose $HOME has to be expanded to the
    // temporary home.
    const ScopedEnvironmentVariable unset ("KORVID_MUSIC_DIR", nullptr);
    EXPECT_EQ (musicFolder (settings), home.get().getChildFile ("Tunes/orvo"));
}

TEST_F (MusicFolderTest, WhatCannotBeCreatedGivesNoFolderAndStoresNothing)
{
    // A regular file in the way defeats even root.
    ASSERT_TRUE ((base / "orvo").replaceWithText ("in the way"));
    EXPECT_EQ (musicFolder (settings), juce::File());
    EXPECT_EQ (storedByPeer(), "");

    const auto folder = base / "partial";
    ASSERT_TRUE (folder.createDirectory());
    // The blocker stands at the second of the three names: Bounced is made, Uploaded fails, and
    // References is not tried.
    ASSERT_TRUE (folder.getChildFile ("Uploaded").replaceWithText ("in the way"));
    EXPECT_FALSE (makeMusicSubfolders (folder));
    EXPECT_TRUE (folder.getChildFile ("Bounced").isDirectory()) << "made in order until the first failure";
    EXPECT_FALSE (folder.getChildFile ("References").exists());
    EXPECT_FALSE (makeMusicSubfolders (juce::File()));
}
