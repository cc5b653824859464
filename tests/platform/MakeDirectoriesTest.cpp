/*
 * Checks makeDirectories on nested, existing and blocked paths, then lets threads race to build
 * the same tree. Success means that the folder exists afterwards, whoever made it, so every racing
 * thread has to report true.
 */
#include "platform/MakeDirectories.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using korvid::makeDirectories;
using korvid::test::TempFolder;

TEST (MakeDirectories, MakesEveryMissingPartAndRefusesWhatCannotBeAFolder)
{
    TempFolder dir;
    (dir / "file").replaceWithText ("not a folder");
    const auto path = [&] (const char* relative) { return (dir / relative).getFullPathName().toStdString(); };

    EXPECT_TRUE (makeDirectories (path ("a/b/c")));
    EXPECT_TRUE ((dir / "a/b/c").isDirectory());
    EXPECT_TRUE (makeDirectories (path ("a/b"))) << "an existing folder";
    EXPECT_TRUE (makeDirectories (path ("a/b/c") + "/")) << "a separator at the end";
    // A plain file blocks the path both as its last part and as a parent; an empty path is refused
    // too.
    EXPECT_FALSE (makeDirectories (path ("file"))) << "a file in the way";
    EXPECT_FALSE (makeDirectories (path ("file/below")));
    EXPECT_FALSE (makeDirectories (""));
}

// The framework's own fails for the one that loses the race for a parent.
TEST (MakeDirectories, ThreadsMakingOneTreeAtOnceAllSucceed)
{
    // The parents are missing only once per tree, so each round starts in a fresh folder to repeat
    // the race.
    for (int round = 0; round < 20; ++round)
    {
        TempFolder dir;
        const auto path = (dir / "music/orvo/References").getFullPathName().toStdString();
        std::atomic<int> made { 0 };
        std::vector<std::thread> threads;

        for (int i = 0; i < 8; ++i)
            threads.emplace_back ([&] { made += makeDirectories (path) ? 1 : 0; });

        for (auto& t : threads)
            t.join();

        ASSERT_EQ (made.load(), 8) << "round " << round;
    }
}
