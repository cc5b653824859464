/*
 * Runs the client's browser sign-in against the fixture service with a shell script as the
 * browser, and judges it by the status text, the stored token and the files that script writes. A
 * test sets the script and its environment first, then calls startBrowserSignIn and pumps the
 * message loop until the client stops being busy, because the outcome is delivered through that
 * loop. The fixture's default script just records the address it is given, so a sign-in can finish
 * only where signingBrowser has replaced it.
 */
#include "AccountTestSupport.h"

#include "platform/LoopbackListener.h"
#include "shared/ServiceHosts.h"

#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
using BrowserSignIn = AccountTest;
}

TEST_F (BrowserSignIn, SignsInThroughThePageAndTheLoopbackCallback)
{
    useBrowser (signingBrowser);
    ::setenv ("EMAIL", uniqueEmail().c_str(), 1);

    client->startBrowserSignIn();
    EXPECT_EQ (client->getState(), ListenLaterClient::State::signingIn);
    client->startBrowserSignIn(); // a second start while waiting does nothing

    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
    EXPECT_EQ (client->getStatus(), "Signed in.");
    EXPECT_NE (client->token(), "");
    EXPECT_EQ (openedAddresses().size(), 1);

    // The callback address travels percent-encoded inside the query, so %3A497 is ":497", the
    // first three digits of the callback port.
    const auto page = openedAddresses()[0];
    EXPECT_TRUE (page.startsWith (ServiceHosts::makerSite() + "/apps/korvid/auth?cb=http%3A%2F%2F127.0.0.1%3A497")) << page;
    EXPECT_TRUE (page.contains ("%2Fcb%3Fstate%3D")) << "the callback carries the one-time value";

    // The reply page, with a Content-Length that counts bytes.
    const auto reply = juce::File (opened.getFullPathName() + ".reply").loadFileAsString();
    // The saved reply holds headers and body together, split at the first blank line. The length
    // is compared in UTF-8 bytes, since a character outside ASCII would make a count of characters
    // too small.
    const auto body = reply.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    EXPECT_TRUE (reply.startsWith ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
    EXPECT_TRUE (reply.contains ("Content-Length: " + juce::String ((int) body.getNumBytesAsUTF8()) + "\r\n"));
    EXPECT_TRUE (body.contains ("You're signed in"));
    EXPECT_TRUE (body.contains ("href='" + ServiceHosts::publicSite() + "/studio#t=")) << "the one-time studio address";

    // The account's details follow the sign-in, and every other program sees it after a reload.
    EXPECT_TRUE (dispatchUntil ([&] { return client->getEmail().isNotEmpty(); }));
    EXPECT_EQ (runProcess ({ settingsPeerExecutable().getFullPathName(), "read-token" }).output, client->token());
}

TEST_F (BrowserSignIn, AForgedCallbackIsRefusedAndTheRealOneStillSucceeds)
{
    useBrowser (signingBrowser);
    ::setenv ("EMAIL", uniqueEmail().c_str(), 1);
    ::setenv ("FORGE", "1", 1);

    client->startBrowserSignIn();
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
    ::unsetenv ("FORGE");

    // The script saves this answer before it starts the real sign-in, so the file is complete once
    // the client is done.
    const auto forged = juce::File (opened.getFullPathName() + ".forged").loadFileAsString();
    EXPECT_TRUE (forged.contains ("Sign-in didn't complete")) << forged;
    EXPECT_EQ (client->getStatus(), "Signed in.");
    EXPECT_NE (client->token(), "forged-token");
    EXPECT_NE (client->token(), "");
}

TEST_F (BrowserSignIn, ABrowserThatNeverComesBackEndsTheSignIn)
{
    // One second is well inside the five the loop allows, so it is the client's own limit that
    // ends the wait.
    client->setBrowserWaitMs (1000);
    client->startBrowserSignIn();
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }, 5000));
    EXPECT_EQ (client->getStatus(), "Sign-in didn't finish. Try again.");
    EXPECT_EQ (client->token(), "");
    EXPECT_EQ (openedAddresses().size(), 1) << "the browser was opened once";
}

TEST_F (BrowserSignIn, AllCallbackPortsTakenOpensNoBrowser)
{
    // The listeners stay in this vector so that their ports remain taken until the test ends.
    std::vector<std::unique_ptr<LoopbackListener>> squatters;

    for (int port = 49710; port <= 49725; ++port)
    {
        squatters.push_back (std::make_unique<LoopbackListener>());
        squatters.back()->listen (port); // a port someone else holds already counts as taken too
    }

    client->startBrowserSignIn();
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }, 5000));
    EXPECT_EQ (client->getStatus(), "Sign-in didn't finish. Try again.");
    // The default script creates this file as soon as it runs, so its absence shows that no
    // browser was started.
    EXPECT_FALSE (opened.exists());
}

TEST_F (BrowserSignIn, DestroyingTheClientWhileItWaitsReturnsPromptly)
{
    client->startBrowserSignIn();
    // Waiting for the script's line puts the client past the launch and into its wait before it is
    // destroyed.
    ASSERT_TRUE (waitForOpened (1));

    const auto started = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));
    dispatchFor (100); // results posted by the ended job find no client and do nothing
}
