/*
 * Checks which addresses openInBrowser passes on and which it refuses. The fixture points BROWSER
 * at a script that appends its arguments to a file, so a test sees exactly what a browser would
 * have been given. Accepted addresses are compared with that file after a wait; refused ones must
 * return false, and one test also checks that the file never appeared.
 */
#include "platform/Browser.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** $BROWSER points at a script that writes what it was given to a file, as a browser would open it. */
struct BrowserTest : ::testing::Test
{
    korvid::test::TempFolder folder;
    juce::File opened = folder / "opened.txt";

    void SetUp() override
    {
        const auto script = folder / "browser";
        // JUCE writes "\r\n" line endings by default; the last argument keeps "\n", since a
        // carriage return after /bin/sh would stop the script from starting.
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission (true);
        ::setenv ("BROWSER", script.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { ::unsetenv ("BROWSER"); }

    juce::String waitForOpened()
    {
        // Looks at most 200 times, 10 ms apart, so for about two seconds; if nothing was opened
        // the result is an empty string and the comparison fails.
        for (int i = 0; i < 200 && ! opened.existsAsFile(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return opened.loadFileAsString().trimEnd();
    }
};
}

TEST_F (BrowserTest, OpensAnAddressOnAnAllowedHostAsItStands)
{
    // The $(id), backticks, ; and & would change or split the address if a shell read it. The
    // capitals show that the host matches the lower-case entry but is passed on unchanged.
    const std::string address = "https://Studio.Example/studio#t=a&edit=b$(id)`id`;id";
    ASSERT_TRUE (korvid::openInBrowser (address, { "studio.example" }));
    EXPECT_EQ (waitForOpened(), juce::String (address));
}

TEST_F (BrowserTest, LoopbackIsAlwaysAllowed)
{
    ASSERT_TRUE (korvid::openInBrowser ("http://127.0.0.1:8742/apps/korvid/auth?cb=x", {}));
    EXPECT_EQ (waitForOpened(), "http://127.0.0.1:8742/apps/korvid/auth?cb=x");
}

TEST_F (BrowserTest, RefusesEverythingElse)
{
    const char* refused[] = {
        "https://other.example/studio",
        "https://studio.example.evil/studio",
        "https://user@other.example/",
        "https://studio.example@other.example/",
        "javascript:alert(1)",
        "file:///etc/passwd",
        "/usr/bin/xterm",
        "https://studio.example/a b",
        "https://studio.example/a\nb",
        "",
    };

    for (const char* address : refused)
        EXPECT_FALSE (korvid::openInBrowser (address, { "studio.example" })) << address;

    // Gives a script started by mistake time to write its file before its absence is checked.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (opened.exists());
}

TEST_F (BrowserTest, LoopbackIsTheHostItselfNotAPrefix)
{
    for (const char* address : { "http://127.0.0.1.evil.example/", "http://127.attacker.example/", "http://localhost.x/" })
        EXPECT_FALSE (korvid::openInBrowser (address, {})) << address;

    ASSERT_TRUE (korvid::openInBrowser ("http://[::1]:8742/studio", {}));
    EXPECT_EQ (waitForOpened(), "http://[::1]:8742/studio");
    EXPECT_EQ (korvid::hostOfWebAddress ("HTTP://[::1]:8742/x"), "[::1]");
}

TEST_F (BrowserTest, ReportsAMissingOpener)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", folder.get().getFullPathName().toRawUTF8(), 1);
    // BROWSER is still set, so the failure comes from PATH, which now holds only the fixture's
    // folder. EXPECT rather than ASSERT lets the test go on to restore PATH.
    EXPECT_FALSE (korvid::openInBrowser ("http://127.0.0.1/", {}));
    ::setenv ("PATH", path.toRawUTF8(), 1);
}
