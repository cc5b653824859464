/*
 * Takes a KorvidProcessor live against a local test service and compares its state, code, share
 * link and message with the requests that service logged. SetUp clears leftover rules and stores a
 * fresh account's token in the shared settings, so each processor built afterwards finds an
 * account. Rules added by a test make the registration request fail on demand. The outcome arrives
 * later, so the tests poll with dispatchUntil before they read it.
 */
#include "sender/engine/KorvidProcessor.h"

#include "shared/ServiceHosts.h"
#include "tests/shared/AccountTestSupport.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
struct GoingLive : ::testing::Test
{
    // Members are built in this order and destroyed in reverse, so the settings and the
    // environment are in place before JUCE starts and until it has shut down.
    IsolatedSettings isolated;
    ScopedEnvironmentVariable noNetwork { "KORVID_NO_NETWORK", "1" };
    juce::ScopedJuceInitialiser_GUI juce;
    std::string token;

    void SetUp() override
    {
        clearRules (fixtureUrl());
        clearLog();
        token = makeAccount (fixtureUrl(), uniqueEmail());
        juce::ApplicationProperties settings;
        openSharedSettings (settings);
        ASSERT_TRUE (writeAccountToken (*settings.getUserSettings(), token));
    }

    void TearDown() override { clearRules (fixtureUrl()); }

    static std::vector<Json> registrations()
    {
        std::vector<Json> found;

        for (const auto& r : loggedRequests())
            if (r.value ("path", "") == "/api/live/register")
                found.push_back (r);

        return found;
    }
};
}

TEST_F (GoingLive, RegistersAndHandsOutTheShareLinkOnceTheServiceTookIt)
{
    KorvidProcessor p;
    p.setStudioName ("Studio B");
    p.startLive();
    // Nothing has been dispatched since startLive, so that call itself must set this state, and
    // the link has to stay empty until the service has answered.
    EXPECT_EQ (p.getLiveState(), KorvidProcessor::LiveState::registering);
    EXPECT_EQ (p.getShareLink(), "");

    ASSERT_TRUE (dispatchUntil ([&] { return p.getLiveState() == KorvidProcessor::LiveState::live; }));
    EXPECT_EQ (p.getShareLink(), ServiceHosts::publicSite() + "/s/" + p.getLiveCode());
    EXPECT_EQ (registrations().at (0)["query"], "code=" + p.getLiveCode().toStdString() + "&name=Studio%20B");

    // The share link works: the stand-in knows the stream by its code.
    EXPECT_EQ (curl ({ (ServiceHosts::publicSite() + "/s/" + p.getLiveCode()).toStdString() }).status, 200);
}

TEST_F (GoingLive, RegistersAgainOnItsSchedule)
{
    KorvidProcessor p;
    p.setLiveRegistrationPeriodMs (300);
    p.startLive();
    ASSERT_TRUE (dispatchUntil ([&] { return registrations().size() >= 3; }, 5000));

    addRule (fixtureUrl(), { { "path", "/api/live/register" }, { "status", 503 } });
    // Two more requests are needed: the second one shows that the schedule went on after a renewal
    // had failed.
    const auto before = registrations().size();
    ASSERT_TRUE (dispatchUntil ([&] { return registrations().size() >= before + 2; }, 5000));
    EXPECT_EQ (p.getLiveState(), KorvidProcessor::LiveState::live) << "a failed renewal does not end the stream";

    p.stopLive();
    clearLog();
    // 800 ms spans more than two periods of 300 ms, so a timer still running would leave an entry
    // in the cleared log.
    dispatchFor (800);
    EXPECT_TRUE (registrations().empty()) << "nothing is registered once stopped";
}

TEST_F (GoingLive, ARefusedOrUnreachableServiceLeavesItNotLiveWithAMessage)
{
    const struct { const char* name; Json rule; const char* message; } cases[] = {
        { "refused", { { "path", "/api/live/register" }, { "status", 409 } }, "the service refused this stream. try again." },
        { "no connection", { { "path", "/api/live/register" }, { "drop", true } }, "couldn't go live. check your connection." },
        { "server error", { { "path", "/api/live/register" }, { "status", 500 } }, "couldn't go live. check your connection." },
    };

    for (const auto& c : cases)
    {
        // The cases share one path, so the previous case's rule has to go first.
        clearRules (fixtureUrl());
        addRule (fixtureUrl(), c.rule);
        KorvidProcessor p;
        p.startLive();

        ASSERT_TRUE (dispatchUntil ([&] { return p.getLiveState() == KorvidProcessor::LiveState::failed; })) << c.name;
        EXPECT_EQ (p.getLiveMessage(), c.message) << c.name;
        EXPECT_EQ (p.getShareLink(), "") << c.name;
        EXPECT_EQ (p.getLiveCode(), "") << c.name;
    }
}

TEST_F (GoingLive, ADeadTokenSignsOut)
{
    // The token is revoked at the service while the settings still hold it, so the processor
    // learns of it from the failed registration.
    revokeToken (token);
    KorvidProcessor p;
    p.startLive();

    ASSERT_TRUE (dispatchUntil ([&] { return p.getLiveState() == KorvidProcessor::LiveState::failed; }));
    EXPECT_EQ (p.getLiveMessage(), "your sign-in expired - sign in again.");
    EXPECT_FALSE (p.hasAccountToken());
}
