#include "platform/SingleInstance.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include <vector>

using korvid::SingleInstance;
using korvid::test::TempFolder;

namespace
{
/** What the first instance heard, from its listening thread. */
struct Heard
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> messages;

    std::function<void (const std::string&)> listener()
    {
        return [this] (const std::string& message)
        {
            const std::lock_guard<std::mutex> sl (lock);
            messages.push_back (message);
            arrived.notify_all();
        };
    }

    bool waitFor (std::size_t count)
    {
        std::unique_lock<std::mutex> sl (lock);
        return arrived.wait_for (sl, std::chrono::seconds (5), [&] { return messages.size() >= count; });
    }
};
} // namespace

TEST (SingleInstance, ALaterStartHandsItsMessageToTheFirst)
{
    TempFolder folder;
    Heard heard;
    const auto path = folder.get().getFullPathName().toStdString();

    SingleInstance first (path, "program");
    ASSERT_EQ (first.claim ("", heard.listener()), SingleInstance::Claim::first);

    // The lock is per open file, so a second claim in this process is a later start too.
    for (const auto* message : { "--open", "" })
    {
        SingleInstance later (path, "program");
        EXPECT_EQ (later.claim (message, {}), SingleInstance::Claim::handedOver);
    }

    ASSERT_TRUE (heard.waitFor (2));
    EXPECT_EQ (heard.messages, (std::vector<std::string>{ "--open", "" }));
}

TEST (SingleInstance, TheNextStartAfterTheFirstEndedIsTheFirst)
{
    TempFolder folder;
    const auto path = folder.get().getFullPathName().toStdString();

    {
        SingleInstance first (path, "program");
        ASSERT_EQ (first.claim ("", {}), SingleInstance::Claim::first);
    }

    // A socket file left behind, as a crashed instance leaves it, is not in the way either.
    ASSERT_TRUE ((folder / "program.socket").replaceWithText ("stale"));
    SingleInstance next (path, "program");
    EXPECT_EQ (next.claim ("", {}), SingleInstance::Claim::first);

    SingleInstance later (path, "program");
    EXPECT_EQ (later.claim ("", {}), SingleInstance::Claim::handedOver);
}

TEST (SingleInstance, AnInstanceThatDoesNotAnswerFails)
{
    TempFolder folder;
    const auto path = folder.get().getFullPathName().toStdString();
    SingleInstance first (path, "program");
    ASSERT_EQ (first.claim ("", {}), SingleInstance::Claim::first);
    // JUCE's File does not see a socket as an existing file.
    ASSERT_EQ (::unlink ((folder / "program.socket").getFullPathName().toRawUTF8()), 0);

    SingleInstance later (path, "program");
    EXPECT_EQ (later.claim ("", {}), SingleInstance::Claim::failed);
}
