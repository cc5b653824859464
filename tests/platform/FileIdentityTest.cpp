/*
 * Checks that fileIdentity follows a file rather than its name or its inode number alone. A
 * renamed file keeps its identity, a new file that was given a deleted file's inode gets another,
 * and a missing file has none.
 */
#include "platform/FileIdentity.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using korvid::fileIdentity;
using korvid::test::TempFolder;

namespace
{
// Returns 0 when stat fails.
ino_t inodeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}
} // namespace

TEST (FileIdentity, StaysWithTheFileThroughRenames)
{
    TempFolder folder;
    const auto file = folder / "mix.wav";
    ASSERT_TRUE (file.replaceWithText ("bounce"));
    const auto before = fileIdentity (pathOf (file));
    ASSERT_TRUE (before.has_value());
    EXPECT_NE (*before, 0u);

    // Both the folder and the name change, so neither can be part of the identity.
    const auto moved = (folder / "Uploaded").getChildFile ("mix (2).wav");
    ASSERT_TRUE (moved.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.moveFileTo (moved));
    EXPECT_EQ (fileIdentity (pathOf (moved)), before);
}

TEST (FileIdentity, ANewFileOnAReusedInodeIsAnotherFile)
{
    TempFolder folder;
    const auto first = folder / "sent.wav";
    ASSERT_TRUE (first.replaceWithText ("sent"));
    // Inode and identity have to be read before the file is deleted.
    const auto inode = inodeOf (first);
    const auto sentIdentity = fileIdentity (pathOf (first));
    ASSERT_TRUE (first.deleteFile());

    // ext4 hands a freed inode to the next new file; make files until one gets it.
    juce::File reused;

    // Candidates that miss stay on disk and keep their inodes, so each further file has to take a
    // different one.
    for (int i = 0; i < 200 && reused == juce::File(); ++i)
    {
        const auto candidate = folder / ("next " + juce::String (i) + ".wav");
        ASSERT_TRUE (candidate.replaceWithText ("next"));

        if (inodeOf (candidate) == inode)
            reused = candidate;
    }

    // Without a reused inode the comparison below would pass on the inode number alone and prove
    // nothing.
    ASSERT_NE (reused, juce::File()) << "the file system never reused the inode";
    EXPECT_NE (fileIdentity (pathOf (reused)), sentIdentity);
}

TEST (FileIdentity, NothingForAMissingFile)
{
    TempFolder folder;
    EXPECT_FALSE (fileIdentity (pathOf (folder / "gone.wav")).has_value());
}
