/*
 * Runs the account client against a fixture server and checks both what the client keeps (token,
 * email, file limit, status text) and what the server logged. The client's calls return before the
 * answer is in, so a test starts one, pumps messages until a sign of completion shows, and then
 * asserts. Rules that shape an answer have to be added before the call that meets them. The four
 * suite names are aliases of one fixture class, so they share its helpers and differ only in how
 * the results are grouped.
 */
#include "AccountTestSupport.h"

#include "shared/ServiceHosts.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
using AccountCheck = AccountTest;
using PastedCode = AccountTest;
using StudioLink = AccountTest;
using LiveRegistration = AccountTest;
}

//==============================================================================
TEST_F (AccountCheck, TakesTheAccountsDetailsAndLimit)
{
    // Until an answer arrives the limit is 500 * 1024 * 1024 = 524288000. The account gets a
    // different number, so the later check can pass only if the answer was taken.
    EXPECT_EQ (client->getMaxFileBytes(), 524288000);
    const auto token = signInNewAccount (123456789);
    client->refreshAccount();

    // The email starts out empty, so its arrival marks the ping's answer as processed.
    ASSERT_TRUE (dispatchUntil ([&] { return client->getEmail().isNotEmpty(); }));
    EXPECT_TRUE (client->getEmail().endsWith ("@orvo.test"));
    EXPECT_EQ (client->getMaxFileBytes(), 123456789);

    const auto pings = requestsTo ("/api/ping");
    ASSERT_EQ (pings.size(), 1u);
    EXPECT_EQ (pings[0]["method"], "GET");
    EXPECT_EQ (headerOf (pings[0], "Authorization"), loggedBearer (token));
}

TEST_F (AccountCheck, ALimitOfZeroOrNoneKeepsThePreviousOne)
{
    for (const bool missing : { false, true })
    {
        clearRules (fixtureUrl());
        signInNewAccount (0);

        // The account's limit is 0 in both rounds; here the answer also loses its "caps" key, so
        // the client finds no value at all.
        if (missing)
            addRule (fixtureUrl(), { { "path", "/api/ping" }, { "omit", { "caps" } } });

        client->refreshAccount();
        ASSERT_TRUE (dispatchUntil ([&] { return client->getEmail().isNotEmpty(); }));
        EXPECT_EQ (client->getMaxFileBytes(), 524288000) << (missing ? "caps missing" : "caps 0");
        // An email left over in this client could end the next round's wait before its answer
        // came, so each round gets a new client on the same settings.
        client = std::make_unique<ListenLaterClient> (settings);
    }
}

TEST_F (AccountCheck, ADeadTokenSignsOutEverywhereAndKeepsTheOtherKeys)
{
    const auto token = signInNewAccount();
    // An unrelated key, saved beforehand, shows that the sign-out removes the token and not the
    // rest of the settings.
    file().setValue (SettingsKeys::bounceFolder, "/music/orvo");
    file().save();
    revokeToken (token);

    client->refreshAccount();
    ASSERT_TRUE (dispatchUntil ([&] { return client->token().isEmpty(); }));
    EXPECT_EQ (file().getValue (SettingsKeys::bounceFolder), "/music/orvo");

    // A separate process reads the settings, so this proves the removal went beyond this client's
    // memory.
    const auto peer = runProcess ({ settingsPeerExecutable().getFullPathName(), "read-token" });
    EXPECT_EQ (peer.output, "") << "another program sees the sign-out after its reload";
}

TEST_F (AccountCheck, OtherFailuresChangeNothing)
{
    // None of these is a 401, so none of them says that the token is dead.
    const struct { const char* name; Json rule; } cases[] = {
        { "500", { { "path", "/api/ping" }, { "status", 500 } } },
        { "not JSON", { { "path", "/api/ping" }, { "status", 200 }, { "body", "<html>hello" }, { "contentType", "text/html" } } },
        { "no connection", { { "path", "/api/ping" }, { "drop", true } } },
    };

    // The 777 must never show up in the client: every ping below fails, so the limit stays at its
    // starting value.
    const auto token = signInNewAccount (777);

    for (const auto& c : cases)
    {
        clearRules (fixtureUrl());
        clearLog();
        addRule (fixtureUrl(), c.rule);
        client->refreshAccount();
        ASSERT_TRUE (dispatchUntil ([&] { return requestsTo ("/api/ping").size() == 1; })) << c.name;
        // A logged request doesn't mean the client has handled the answer. Nothing is supposed to
        // change, so there is no condition to wait for, only time to give.
        dispatchFor (300);

        EXPECT_EQ (client->token(), juce::String (token)) << c.name;
        EXPECT_EQ (client->getEmail(), "") << c.name;
        EXPECT_EQ (client->getMaxFileBytes(), 524288000) << c.name;
    }
}

TEST_F (AccountCheck, ALate401DoesNotSignOutANewerSignIn)
{
    const auto old = signInNewAccount();
    revokeToken (old);
    // The delay keeps the old token's ping in flight: the new sign-in comes about 300 ms after it
    // starts, well before the 1500 ms are over.
    addRule (fixtureUrl(), { { "path", "/api/ping" }, { "delayMs", 1500 } });
    client->refreshAccount();

    dispatchFor (300);
    const auto fresh = signInNewAccount(); // the user signed in again meanwhile
    // Checking for 401 makes sure the refusal really belongs to the old token; the pause after it
    // lets the client react.
    ASSERT_TRUE (dispatchUntil ([&] { return requestsTo ("/api/ping").size() == 1 && requestsTo ("/api/ping")[0]["status"] == 401; }));
    dispatchFor (500);

    file().reload();
    EXPECT_EQ (client->token(), juce::String (fresh));
}

//==============================================================================
TEST_F (PastedCode, AGoodCodeIsTrimmedCheckedAndStored)
{
    const auto token = makeAccount (fixtureUrl(), uniqueEmail());
    client->signInWithCode ("  " + juce::String (token) + " \n");
    // The state changes within the call itself, before any message is dispatched.
    EXPECT_EQ (client->getState(), ListenLaterClient::State::signingIn);

    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
    EXPECT_EQ (client->getStatus(), "Signed in.");
    EXPECT_EQ (client->token(), juce::String (token));
    EXPECT_EQ (headerOf (requestsTo ("/api/ping").at (0), "Authorization"), loggedBearer (token));
}

TEST_F (PastedCode, EmptyRefusedAndUnreachableSayWhatToDo)
{
    // Only spaces trim down to nothing, which is refused on the spot, so no dispatching is needed
    // before the checks.
    client->signInWithCode ("   ");
    EXPECT_EQ (client->getStatus(), "Paste the code from your account first.");
    EXPECT_FALSE (client->isBusy());

    for (const bool unreachable : { false, true })
    {
        if (unreachable)
            addRule (fixtureUrl(), { { "path", "/api/ping" }, { "drop", true } });

        client->signInWithCode (unreachable ? "some-code" : "not-a-real-code");
        ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
        EXPECT_EQ (client->getStatus(), "That code didn't work. Copy a fresh one from your account.");
        EXPECT_EQ (client->token(), "");
    }

    // A code that would break a header line never leaves the machine.
    clearLog();
    // The line break sits in the middle, where trimming the ends doesn't reach it, so the code has
    // to be refused for its content.
    client->signInWithCode ("abc\r\nX-Evil: 1");
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
    EXPECT_EQ (client->getStatus(), "That code didn't work. Copy a fresh one from your account.");
    EXPECT_TRUE (requestsTo ("/api/ping").empty());
}

//==============================================================================
TEST_F (StudioLink, OpensTheOneTimeAddressOnTheLink)
{
    const auto token = signInNewAccount();
    client->openStudio ("link/tok en");

    ASSERT_TRUE (waitForOpened (1));
    const auto address = openedAddresses()[0];
    EXPECT_TRUE (address.startsWith (ServiceHosts::publicSite() + "/studio#t=")) << address;
    // The link is escaped as a single value: "/" becomes %2F and the space %20.
    EXPECT_TRUE (address.endsWith ("&edit=link%2Ftok%20en")) << address;
    EXPECT_FALSE (address.contains (token)) << "the account token itself never goes into an address";

    const auto calls = requestsTo ("/api/studio-link");
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0]["method"], "POST");
    EXPECT_EQ (calls[0]["body"], " ");
}

TEST_F (StudioLink, FallsBackToThePublicPageWithoutTheToken)
{
    signInNewAccount();
    // A 503 leaves the user signed in, so the page still opens and keeps the link, but without the
    // "t=" part.
    addRule (fixtureUrl(), { { "path", "/api/studio-link" }, { "status", 503 } });

    client->openStudio ("L1");
    ASSERT_TRUE (waitForOpened (1));
    EXPECT_EQ (openedAddresses()[0], ServiceHosts::publicSite() + "/studio#edit=L1");

    client->openStudio ({});
    ASSERT_TRUE (waitForOpened (2));
    EXPECT_EQ (openedAddresses()[1], ServiceHosts::publicSite() + "/studio");
    EXPECT_EQ (client->studioUrl(), ServiceHosts::publicSite() + "/studio");
}

TEST_F (StudioLink, ADeadTokenSignsOutAndOpensNothing)
{
    revokeToken (signInNewAccount());
    client->openStudio ({});

    ASSERT_TRUE (dispatchUntil ([&] { return client->token().isEmpty(); }));
    // The sign-out alone doesn't show that nothing opens, so a late opening gets time to appear.
    dispatchFor (300);
    EXPECT_FALSE (opened.exists());
}

TEST_F (StudioLink, AnAddressOffThePublicSiteIsNeverOpened)
{
    signInNewAccount();
    // The status and the JSON are both good, so only the host can make the client drop this
    // address for the plain studio page.
    addRule (fixtureUrl(), { { "path", "/api/studio-link" }, { "status", 200 },
                             { "body", Json { { "url", "https://elsewhere.example/studio#t=x" } }.dump() } });
    client->openStudio ({});
    ASSERT_TRUE (waitForOpened (1));
    EXPECT_EQ (openedAddresses()[0], ServiceHosts::publicSite() + "/studio");
}

//==============================================================================
TEST_F (LiveRegistration, SendsTheCodeAndNameEscaped)
{
    const auto token = signInNewAccount();
    // The last character is two UTF-8 bytes, c3 a9, and is escaped byte by byte as %C3%A9. The "+"
    // must become %2B, since a bare one in a query can be read as a space.
    const juce::String code = juce::String::fromUTF8 ("hlvry-a/b+c d\xc3\xa9");
    // No HTTP status is -1, so it stands for "not answered yet".
    int answered = -1;
    client->registerLive (code, "Studio B", [&] (int status) { answered = status; });

    ASSERT_TRUE (dispatchUntil ([&] { return answered != -1; }));
    const auto calls = requestsTo ("/api/live/register");
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0]["method"], "POST");
    EXPECT_EQ (calls[0]["query"], "code=hlvry-a%2Fb%2Bc%20d%C3%A9&name=Studio%20B");
    EXPECT_EQ (calls[0]["body"], " ");
    EXPECT_EQ (headerOf (calls[0], "Authorization"), loggedBearer (token));
}

TEST_F (LiveRegistration, NoNameNoNamePart)
{
    signInNewAccount();
    int answered = -1;
    client->registerLive ("hlvry-abcdefgh", {}, [&] (int status) { answered = status; });
    ASSERT_TRUE (dispatchUntil ([&] { return answered != -1; }));
    EXPECT_EQ (answered, 200);
    EXPECT_EQ (requestsTo ("/api/live/register").at (0)["query"], "code=hlvry-abcdefgh");
}

TEST_F (LiveRegistration, A401SignsOutAndOtherFailuresAreSilent)
{
    signInNewAccount();
    // The rule is spent after one request, so the second registration below gets the server's own
    // answer to a revoked token.
    addRule (fixtureUrl(), { { "path", "/api/live/register" }, { "status", 500 }, { "times", 1 } });
    int answered = -1;
    client->registerLive ("hlvry-abcdefgh", {}, [&] (int status) { answered = status; });
    ASSERT_TRUE (dispatchUntil ([&] { return answered != -1; }));
    EXPECT_EQ (answered, 500);
    EXPECT_EQ (client->getStatus(), "");
    EXPECT_NE (client->token(), "");

    revokeToken (client->token().toStdString());
    // Without this reset the old 500 would end the next wait at once.
    answered = -1;
    client->registerLive ("hlvry-abcdefgh", {}, [&] (int status) { answered = status; });
    ASSERT_TRUE (dispatchUntil ([&] { return answered != -1; }));
    EXPECT_EQ (answered, 401);
    EXPECT_EQ (client->token(), "");
}
