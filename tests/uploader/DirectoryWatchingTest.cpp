/*
 * Checks a directory watcher that notices changes on a thread of its own and delivers its callback
 * through the message loop. A test must therefore dispatch messages before it can see a call, and
 * sleeping without dispatching leaves a posted call waiting. There is one watch at a time:
 * starting again replaces the folder, and stopping drops a call that has not run yet.
 */
#include "uploader/DirectoryWatching.h"

#include "tests/support/TestSupport.h"
#include "tools/common/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

using korvid::test::TempFolder;
using korvid::tools::dispatchUntil;

namespace
{
struct DirectoryWatchingTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    TempFolder first, second;
    int calls = 0;

    // The callbacks hold the fixture's this pointer, so the watch has to end before the members
    // are destroyed.
    void TearDown() override { stopDirectoryWatcher(); }

    bool watch (const TempFolder& folder)
    {
        return startDirectoryWatcher (folder.get(), [this] { ++calls; });
    }

    // The condition is never true, so messages are handled for the whole time given.
    static void dispatchFor (int ms)
    {
        dispatchUntil ([] { return false; }, ms);
    }
};
} // namespace

TEST_F (DirectoryWatchingTest, AChangeCallsOnTheMessageThread)
{
    bool onMessageThread = false;
    ASSERT_TRUE (startDirectoryWatcher (first.get(),
                                        [&]
                                        {
                                            onMessageThread =
                                                juce::MessageManager::getInstance()->isThisTheMessageThread();
                                            ++calls;
                                        }));

    ASSERT_TRUE ((first / "mix.wav").replaceWithText ("audio"));
    EXPECT_TRUE (dispatchUntil ([&] { return calls > 0; }, 5000));
    EXPECT_TRUE (onMessageThread);
}

TEST_F (DirectoryWatchingTest, AMissingFolderCannotBeWatched)
{
    // Neither path exists: the watcher reports failure and does not create the folder.
    EXPECT_FALSE (startDirectoryWatcher (first / "Bounced", [this] { ++calls; }));
    EXPECT_FALSE (startDirectoryWatcher ((first / "file.txt"), [this] { ++calls; }));
}

TEST_F (DirectoryWatchingTest, ARestartOnASecondFolderHearsOnlyIt)
{
    ASSERT_TRUE (watch (first));
    ASSERT_TRUE (watch (second));

    ASSERT_TRUE ((first / "old.wav").replaceWithText ("audio"));
    // A test for silence has to wait its full time, since there is no event to wait for.
    dispatchFor (500);
    EXPECT_EQ (calls, 0);

    ASSERT_TRUE ((second / "new.wav").replaceWithText ("audio"));
    EXPECT_TRUE (dispatchUntil ([&] { return calls > 0; }, 5000));
}

TEST_F (DirectoryWatchingTest, StopReturnsAtOnceAndACallPostedBeforeFindsNothing)
{
    ASSERT_TRUE (watch (first));
    ASSERT_TRUE ((first / "mix.wav").replaceWithText ("audio"));
    juce::Thread::sleep (200); // the thread has posted its call by now

    const auto start = std::chrono::steady_clock::now();
    stopDirectoryWatcher();
    // The limit shows that stopping does not sit out a long wait of the watching thread.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (100));

    dispatchFor (300);
    EXPECT_EQ (calls, 0);
}

TEST_F (DirectoryWatchingTest, ManyWritesWhileTheMessageThreadIsBlockedPostOneCall)
{
    ASSERT_TRUE (watch (first));
    const auto path = (first / "render.wav").getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE (fd, 0);

    // The message thread (this one) answers nothing while a bounce is rendered.
    const char block[64] = {};

    // Each write is a change of its own. While this thread is busy only one call may be pending,
    // so 10000 changes end in a single callback.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ (::write (fd, block, sizeof (block)), (ssize_t) sizeof (block));

    ::close (fd);
    juce::Thread::sleep (300);

    dispatchFor (300);
    EXPECT_EQ (calls, 1);

    // Once the call ran, the next change is heard again (the write and the rename of a replaced
    // file may come as more than one batch).
    ASSERT_TRUE ((first / "next.wav").replaceWithText ("audio"));
    EXPECT_TRUE (dispatchUntil ([&] { return calls >= 2; }, 5000));
}

TEST_F (DirectoryWatchingTest, DeletingTheFolderEndsTheWatchSilently)
{
    TempFolder parent;
    const auto bounced = parent / "Bounced";
    ASSERT_TRUE (bounced.createDirectory());
    ASSERT_TRUE (startDirectoryWatcher (bounced, [this] { ++calls; }));

    ASSERT_TRUE (bounced.deleteRecursively());
    dispatchFor (300);
    // Deleting the folder may or may not cause a call, so later checks compare with this count and
    // not with zero.
    const auto callsWhenGone = calls;

    // Made again under the same name, it is another folder: nothing is heard from it.
    ASSERT_TRUE (bounced.createDirectory());
    ASSERT_TRUE (bounced.getChildFile ("mix.wav").replaceWithText ("audio"));
    dispatchFor (500);
    EXPECT_EQ (calls, callsWhenGone);
}
