/*
 * Checks each outcome of renameWithoutReplacing on real files: renamed, target exists, other file
 * system and failed. Besides the returned value, the tests look at both names afterwards, because
 * a refusal has to leave the source and an existing target as they were.
 */
#include "platform/FileRename.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using korvid::RenameOutcome;
using korvid::test::TempFolder;

namespace
{
std::string contentOf (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}
}

TEST (RenameWithoutReplacing, RenamesOnlyOntoAFreeName)
{
    TempFolder dir;
    const auto from = dir / "from.wav", to = dir / "to.wav";
    from.replaceWithText ("take");

    EXPECT_EQ (
        korvid::renameWithoutReplacing (from.getFullPathName().toStdString(), to.getFullPathName().toStdString()),
        RenameOutcome::renamed);
    EXPECT_FALSE (from.exists());
    EXPECT_EQ (contentOf (to), "take");

    // The first rename took the source away, so it is made again with other text; the two contents
    // then show which file ended up under which name.
    from.replaceWithText ("second take");
    EXPECT_EQ (
        korvid::renameWithoutReplacing (from.getFullPathName().toStdString(), to.getFullPathName().toStdString()),
        RenameOutcome::targetExists);
    EXPECT_EQ (contentOf (from), "second take");
    EXPECT_EQ (contentOf (to), "take") << "the file that had the name is kept";

    EXPECT_EQ (korvid::renameWithoutReplacing ((dir / "missing").getFullPathName().toStdString(),
                                               (dir / "x").getFullPathName().toStdString()),
               RenameOutcome::failed);
}

TEST (RenameWithoutReplacing, SaysWhenTheNameLiesOnAnotherFileSystem)
{
    struct stat shm
    {
    }, tmp{};
    TempFolder dir;

    // Different st_dev values mean different file systems. Where /dev/shm is missing or shares the
    // temporary folder's device, this case cannot be produced, so the test is skipped.
    if (::stat ("/dev/shm", &shm) != 0 || ::stat (dir.get().getFullPathName().toRawUTF8(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system here";

    const auto from = dir / "take.wav";
    // The process id keeps test runs at the same time from meeting in the shared folder.
    const juce::File to ("/dev/shm/orvo-rename-" + juce::String (::getpid()) + ".wav");
    from.replaceWithText ("take");

    EXPECT_EQ (
        korvid::renameWithoutReplacing (from.getFullPathName().toStdString(), to.getFullPathName().toStdString()),
        RenameOutcome::otherFileSystem);
    // The rename is not turned into a copy: the source stays and nothing appears at the target.
    EXPECT_TRUE (from.existsAsFile());
    EXPECT_FALSE (to.exists());
}
