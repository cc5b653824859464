/*
 * Seals and opens short secrets with UserSecretBox, whose key lives in a file at the path it is
 * given. Boxes on one path share that key, so a value sealed by one opens in another, even in
 * another process. Sealing creates the key file when needed, while opening only reads it and
 * returns nothing on failure.
 */
#include "platform/UserSecretBox.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using korvid::UserSecretBox;

namespace
{
struct UserSecretBoxTest : ::testing::Test
{
    korvid::test::TempFolder folder;
    // Members are initialised in the order they are declared, so folder has to stand above this.
    std::string keyPath = (folder / "Korvid.key").getFullPathName().toStdString();
};
}

TEST_F (UserSecretBoxTest, ProtectsAndOpens)
{
    const UserSecretBox box (keyPath);
    const auto sealed = box.protect ("tok_1234");

    ASSERT_TRUE (sealed.has_value());
    EXPECT_TRUE (UserSecretBox::isProtected (*sealed));
    EXPECT_EQ (sealed->find ("tok_1234"), std::string::npos);
    EXPECT_EQ (box.open (*sealed), "tok_1234");

    // Another box on the same key file (another program of the same user) opens it too.
    EXPECT_EQ (UserSecretBox (keyPath).open (*sealed), "tok_1234");
}

TEST_F (UserSecretBoxTest, KeyFileIsTheUsersAlone)
{
    ASSERT_TRUE (UserSecretBox (keyPath).protect ("x").has_value());

    struct stat info {};
    ASSERT_EQ (::stat (keyPath.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (info.st_size, 32);
}

TEST_F (UserSecretBoxTest, WhatCannotBeOpenedIsNothing)
{
    const UserSecretBox box (keyPath);
    auto sealed = *box.protect ("tok_1234");

    auto tampered = sealed;
    // Writes 'A', or 'B' if 'A' is already there, so the character is certain to change.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

    // In turn: altered content, the prefix with nothing after it, the prefix before characters
    // that do not decode, and text without the prefix.
    for (const std::string& text : { tampered, std::string ("sbx1:"), std::string ("sbx1:!!!"), std::string ("tok_1234") })
        EXPECT_FALSE (box.open (text).has_value()) << text;

    // Under another key (the key file was replaced) the old value no longer opens.
    const UserSecretBox other ((folder / "Other.key").getFullPathName().toStdString());
    EXPECT_FALSE (other.open (sealed).has_value());
}

TEST_F (UserSecretBoxTest, OpeningNeverMakesAKey)
{
    EXPECT_FALSE (UserSecretBox (keyPath).open ("sbx1:AAAA").has_value());
    EXPECT_FALSE (juce::File (keyPath).exists());
}

TEST_F (UserSecretBoxTest, UnreadableKeyFailsToOpenAndIsReplacedBySealing)
{
    const auto sealed = *UserSecretBox (keyPath).protect ("old");
    // Five bytes in place of the 32 of a key.
    juce::File (keyPath).replaceWithText ("short");

    EXPECT_FALSE (UserSecretBox (keyPath).open (sealed).has_value());

    // Sealing puts a new key in place of the unusable one instead of failing. The value sealed as
    // "old" stays lost, but new ones open.
    const auto fresh = UserSecretBox (keyPath).protect ("new");
    ASSERT_TRUE (fresh.has_value());
    EXPECT_EQ (UserSecretBox (keyPath).open (*fresh), "new");
}

TEST_F (UserSecretBoxTest, ProcessesStartingTogetherAgreeOnOneKey)
{
    constexpr int processes = 8;
    std::vector<juce::File> outputs;
    std::vector<pid_t> children;

    for (int i = 0; i < processes; ++i)
    {
        outputs.push_back (folder / ("sealed" + juce::String (i)));
        const auto out = outputs.back().getFullPathName().toStdString();

        // The child leaves through _exit, so it neither runs the remaining tests nor destroys the
        // fixture's folder that its siblings and the parent still use.
        if (const pid_t pid = ::fork(); pid == 0)
        {
            const auto sealed = UserSecretBox (keyPath).protect ("shared-secret");
            FILE* f = std::fopen (out.c_str(), "w");
            if (f != nullptr && sealed)
                std::fputs (sealed->c_str(), f);
            // _exit does not flush stdio buffers, so without this close the sealed text might
            // never reach the file.
            if (f != nullptr)
                std::fclose (f);
            ::_exit (sealed ? 0 : 1);
        }
        else
        {
            children.push_back (pid);
        }
    }

    for (auto pid : children)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        // The exit status means something only after a normal exit, so a child ended by a signal
        // fails on the first half.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    // A process that had sealed under a key other than the one left on disk would show up here, as
    // its value would not open.
    for (const auto& out : outputs)
        EXPECT_EQ (UserSecretBox (keyPath).open (out.loadFileAsString().toStdString()), "shared-secret");

    // No temporary key files are left behind.
    EXPECT_EQ (folder.get().findChildFiles (juce::File::findFiles, false, "Korvid.key.*").size(), 0);
}
