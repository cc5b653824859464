/*
 * Exercises FolderLock, a lock named after a folder's path, between threads, between instances on
 * one thread and between processes. The fixture points XDG_RUNTIME_DIR at a temporary folder, so
 * the lock files stay apart from those of running programs. The locked path is only text to derive
 * a name from; the tests never create that folder.
 */
#include "platform/FolderLock.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using korvid::FolderLock;
using korvid::test::ScopedEnvironmentVariable;
using korvid::test::TempFolder;

namespace
{
/** Lock files in a folder of the test's own. */
struct FolderLockTest : ::testing::Test
{
    // Has to come before xdg, which takes its path from it; in reverse order, xdg is also
    // destroyed first.
    TempFolder runtime;
    ScopedEnvironmentVariable xdg{ "XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8() };
    const std::string folder = "/music/orvo/Uploaded";
};

// The lock is reentrant on its own thread, so a try from the test's thread would succeed even
// while held. std::launch::async forces another thread, where a deferred call would run on the
// caller's.
bool enterOnAnotherThread (const std::string& folder, int timeoutMs)
{
    return std::async (std::launch::async, [&] { return FolderLock (folder).enter (timeoutMs); }).get();
}
} // namespace

TEST (FolderLockName, IsTheFamilysHashOfThePath)
{
    // The hash is written in hex: "a" is 97, so 61, and "AB" gives 9895, so 26a7. The last two
    // paths differ only in case, yet their names differ, because only ASCII letters are lowered
    // and Ü is not ü.
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        { "", "Calvane 0" },
        { "a", "Calvane 61" },
        { "AB", "Calvane 26a7" },                                         // 97 × 101 + 98, the letters lowered
        { "/home/Ünal/Music/orvo/Uploaded", "Calvane e875ad2b75c91ef0" }, // wraps past 2^64; Ü stays
        { "/home/ünal/music/orvo/uploaded", "Calvane b0d4053535611090" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FolderLock::nameFor (c.path), c.name) << c.path;
}

TEST_F (FolderLockTest, ExcludesOtherThreadsUntilLetGo)
{
    FolderLock lock (folder);
    ASSERT_TRUE (lock.enter (0));
    EXPECT_FALSE (enterOnAnotherThread (folder, 50));
    EXPECT_TRUE (enterOnAnotherThread ("/music/other", 0)) << "another folder is another lock";

    // Starts while the lock is held, so it can only succeed after the exit below, well within its
    // 5000 ms.
    auto waiter = std::async (std::launch::async, [&] { return FolderLock (folder).enter (5000); });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    lock.exit();
    EXPECT_TRUE (waiter.get());
    EXPECT_FALSE (lock.isHeld());
}

TEST_F (FolderLockTest, IsReentrantOnOneThreadAcrossInstances)
{
    FolderLock first (folder), second (folder);
    ASSERT_TRUE (first.enter (0));
    ASSERT_TRUE (second.enter (0));
    ASSERT_TRUE (second.enter (0));

    // Three enters through two instances count together: two exits leave one, and only the third
    // frees the lock for other threads.
    first.exit();
    second.exit();
    EXPECT_FALSE (enterOnAnotherThread (folder, 0)) << "one enter is still held";
    second.exit();
    EXPECT_TRUE (enterOnAnotherThread (folder, 0));
}

TEST_F (FolderLockTest, ExcludesAnotherProcessAndDiesWithIt)
{
    // The child reports through this pipe once it has tried to enter, so the parent's read blocks
    // until the outcome is known, without guessing a delay.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Created after the fork, so the parent has no copy of the child's lock that could outlive
        // it.
        FolderLock lock (folder);
        const char held = lock.enter (5000) ? 'y' : 'n';
        (void) ::write (ready[1], &held, 1);
        ::pause();
        ::_exit (0);
    }

    char held = 0;
    ASSERT_EQ (::read (ready[0], &held, 1), 1);
    EXPECT_EQ (held, 'y');
    EXPECT_FALSE (FolderLock (folder).enter (100)) << "the other process holds it";

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    EXPECT_TRUE (FolderLock (folder).enter (2000)) << "a killed holder lets go";
    ::close (ready[0]);
    ::close (ready[1]);
}

TEST_F (FolderLockTest, KeepsItsFilesInAFolderOfTheUsersAlone)
{
    FolderLock lock (folder);
    ASSERT_TRUE (lock.enter (0));
    EXPECT_EQ (juce::String (FolderLock::lockFolder()), runtime.get().getFullPathName() + "/HalvoryAudio/locks");

    struct stat info
    {
    };
    ASSERT_EQ (::stat (FolderLock::lockFolder().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_TRUE (juce::File (FolderLock::lockFolder() + "/" + lock.getName() + ".lock").existsAsFile());
}

TEST_F (FolderLockTest, IsNotHeldWhenItsFileCannotBeMade)
{
    (runtime / "HalvoryAudio").replaceWithText ("a file where the folder should be");
    FolderLock lock (folder);
    EXPECT_FALSE (lock.enter (100));
    EXPECT_FALSE (lock.isHeld());
}
