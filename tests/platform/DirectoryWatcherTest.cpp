/*
 * Runs a DirectoryWatcher on real temporary folders and checks that changes reach its callback,
 * that losing the folder ends the watch, and that stop returns quickly. What happens on the
 * watcher's side is awaited by polling with a deadline, so a slow machine delays a test rather
 * than failing it.
 */
#include "platform/DirectoryWatcher.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using korvid::DirectoryWatcher;
using korvid::test::TempFolder;

namespace
{
// Tests the condition before the clock, so one that already holds succeeds whatever the timeout.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}
} // namespace

TEST (DirectoryWatcher, TenFilesAtOnceAreHeard)
{
    TempFolder folder;
    // Declared before the watcher so that it is destroyed after it: the callback holds a reference
    // to it.
    std::atomic<int> batches{ 0 };
    DirectoryWatcher watcher;
    ASSERT_TRUE (watcher.start (folder.get().getFullPathName().toStdString(), [&] { ++batches; }));

    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE ((folder / ("take " + juce::String (i) + ".wav")).replaceWithText ("audio"));

    // One call is enough; ten files need not mean ten calls.
    EXPECT_TRUE (waitUntil ([&] { return batches > 0; }));
}

TEST (DirectoryWatcher, DeletingTheFolderEndsTheThread)
{
    TempFolder parent;
    const auto folder = parent / "Bounced";
    ASSERT_TRUE (folder.createDirectory());
    DirectoryWatcher watcher;
    ASSERT_TRUE (watcher.start (folder.getFullPathName().toStdString(), [] {}));
    ASSERT_TRUE (watcher.isWatching());

    ASSERT_TRUE (folder.deleteRecursively());
    EXPECT_TRUE (waitUntil ([&] { return ! watcher.isWatching(); }));
}

TEST (DirectoryWatcher, StopWakesTheWaitingThread)
{
    TempFolder folder;
    DirectoryWatcher watcher;
    ASSERT_TRUE (watcher.start (folder.get().getFullPathName().toStdString(), [] {}));
    // Lets the thread settle into its wait first, so that the 100 ms limit below measures waking
    // it.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    const auto start = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (100));
    EXPECT_FALSE (watcher.isWatching());
}
