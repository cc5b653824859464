// The live session on its own, with a real network sender and account client and no processor
// around it; the going-live tests against the stand-in service drive it through the processor.

#include "sender/engine/LiveSession.h"
#include "sender/engine/KorvidProcessor.h"
#include "sender/engine/LiveCodes.h"

#include "shared/SharedSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using namespace korvid;

namespace
{
// The account client is handed the settings before the constructor body opens them, and isolated
// comes first so that it is in place by then. Sessions live in the test body and are gone before
// the sender and account they were given.
struct LiveSessionTest : ::testing::Test
{
    test::IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ApplicationProperties settings;
    ListenLaterClient account { settings };
    NetworkSender sender;

    LiveSessionTest() { openSharedSettings (settings); }

    /** A session that counts the times it gave a held code up. */
    struct Session
    {
        // Declared before live, so it is set before the callback can run and outlives the session.
        // The callback keeps this, so a Session must stay where it was built.
        int givenUp = 0;
        LiveSession live;

        explicit Session (LiveSessionTest& t)
            : live (
                  t.sender, t.account, [] { return juce::String ("Studio B"); }, [this] { ++givenUp; })
        {
        }
    };

    // goLiveWithCode leaves its claim, and any retry, to the message loop, so the results show
    // only after this has run.
    static void dispatchFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
};
}

TEST_F (LiveSessionTest, StartDrawsACodeOfItsOwnAndStopLetsItGo)
{
    Session s (*this);
    EXPECT_EQ (s.live.getShareLink(), "");
    s.live.start();

    const auto code = s.live.getCode();
    EXPECT_EQ (code.length(), 14);
    EXPECT_EQ (s.live.getState(), LiveSession::State::registering);
    EXPECT_FALSE (LiveCodeRegistry::claim (code)) << "the session holds its claim";
    EXPECT_EQ (s.live.getShareLink(), "") << "no share link before the service confirmed the code";

    s.live.start();
    EXPECT_EQ (s.live.getCode(), code) << "live already: nothing changes";

    s.live.stop();
    EXPECT_EQ (s.live.getState(), LiveSession::State::off);
    EXPECT_EQ (s.live.getCode(), "");
    EXPECT_TRUE (LiveCodeRegistry::claim (code)) << "stopping releases the code";
    LiveCodeRegistry::release (code);
}

TEST_F (LiveSessionTest, ASecondSessionWithTheSameCodeRetriesOnceThenGivesUp)
{
    Session first (*this), second (*this);
    first.live.goLiveWithCode ("hlvry-samecode", false);
    dispatchFor (50);
    ASSERT_EQ (first.live.getCode(), "hlvry-samecode");

    second.live.goLiveWithCode ("hlvry-samecode", false);
    // The second session's first try fails within these 300 ms; by 1100 ms its retry must have
    // failed too, raising givenUp exactly once.
    dispatchFor (300);
    EXPECT_EQ (second.givenUp, 0) << "still waiting for its one retry";
    EXPECT_EQ (second.live.getCode(), "");

    dispatchFor (800);
    EXPECT_EQ (second.givenUp, 1);
    EXPECT_EQ (second.live.getCode(), "");
    EXPECT_EQ (first.live.getCode(), "hlvry-samecode");
    EXPECT_EQ (first.givenUp, 0);
}

TEST_F (LiveSessionTest, TheRetryTakesACodeReleasedMeanwhile)
{
    auto first = std::make_unique<Session> (*this);
    Session second (*this);
    first->live.goLiveWithCode ("hlvry-handover", false);
    dispatchFor (50);

    second.live.goLiveWithCode ("hlvry-handover", false);
    dispatchFor (200);
    // Falls between the second session's failed first try and its retry, which then finds the code
    // free.
    first.reset(); // the instance being replaced lets go
    dispatchFor (800);

    EXPECT_EQ (second.live.getCode(), "hlvry-handover");
    EXPECT_EQ (second.givenUp, 0);
}

TEST_F (LiveSessionTest, ASessionGoneBeforeItsClaimOrRetryRanClaimsNothing)
{
    auto claimer = std::make_unique<Session> (*this);
    claimer->live.goLiveWithCode ("hlvry-gonebefore", false);
    // Destroyed before the message loop runs, so the claim is still waiting when its session goes.
    claimer.reset();
    dispatchFor (50);
    // The test now holds the code itself, which makes the next session's first try fail and leaves
    // its retry pending.
    EXPECT_TRUE (LiveCodeRegistry::claim ("hlvry-gonebefore")) << "nobody took it";

    auto retrier = std::make_unique<Session> (*this);
    retrier->live.goLiveWithCode ("hlvry-gonebefore", false);
    dispatchFor (50);
    retrier.reset(); // its retry is still pending
    // Frees the code before the retry is due: a retry that still acted for the destroyed session
    // would take it, and the claim below would fail.
    LiveCodeRegistry::release ("hlvry-gonebefore");
    dispatchFor (900);
    EXPECT_TRUE (LiveCodeRegistry::claim ("hlvry-gonebefore")) << "the retry found no session";
    LiveCodeRegistry::release ("hlvry-gonebefore");
}

TEST_F (LiveSessionTest, CodesFromOutsideAreNormalisedOnEntry)
{
    Session s (*this), t (*this);
    // Blanks, the slash and the plus are dropped and capitals become small letters, which leaves
    // hlvry-abcdef.
    s.live.goLiveWithCode ("  HLVRY-Ab/Cd e+f ", false);
    t.live.goLiveWithCode ("///", false);
    dispatchFor (50);
    EXPECT_EQ (s.live.getCode(), "hlvry-abcdef");
    EXPECT_EQ (t.live.getCode(), "") << "nothing left of it";
}

TEST_F (LiveSessionTest, TheProcessorTurnsStreamOffWhenItsCodeIsHeldElsewhere)
{
    test::ScopedEnvironmentVariable noNetwork ("KORVID_NO_NETWORK", "1");
    KorvidProcessor first, second;
    auto streamOn = [] (KorvidProcessor& p) { return p.getParameters().getFirst()->getValue() >= 0.5f; };

    first.goLiveWithCode ("hlvry-heldcode", false);
    // Neither claim has run yet; both wait for the message loop, where the first to ask is
    // expected to win.
    second.goLiveWithCode ("hlvry-heldcode", false);
    dispatchFor (1200); // past its one retry

    EXPECT_EQ (first.getLiveCode(), "hlvry-heldcode");
    EXPECT_TRUE (streamOn (first));
    EXPECT_EQ (second.getLiveCode(), "");
    EXPECT_FALSE (streamOn (second));
}
