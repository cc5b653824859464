#include "sender/engine/KorvidProcessor.h"
#include "sender/engine/LiveCodes.h"

#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <set>

using namespace korvid;

TEST (LiveCodes, AreTheProductPrefixAndEightSymbolsOfTheAlphabet)
{
    std::set<juce::String> seen;

    for (int i = 0; i < 500; ++i)
    {
        const auto code = makeLiveCode();
        ASSERT_EQ (code.length(), 14);
        ASSERT_TRUE (code.startsWith ("hlvry-"));
        ASSERT_TRUE (code.substring (6).containsOnly ("abcdefghjkmnpqrstuvwxyz23456789")) << code;
        seen.insert (code);
    }

    EXPECT_EQ (seen.size(), 500u);
}

TEST (LiveCodes, ACodeBelongsToOneClaimerUntilReleased)
{
    const auto code = makeLiveCode();
    EXPECT_TRUE (LiveCodeRegistry::claim (code));
    EXPECT_FALSE (LiveCodeRegistry::claim (code));
    LiveCodeRegistry::release (code);
    EXPECT_TRUE (LiveCodeRegistry::claim (code));
    LiveCodeRegistry::release (code);
    EXPECT_FALSE (LiveCodeRegistry::claim (""));
}

namespace
{
struct LiveProcessorTest : ::testing::Test
{
    test::IsolatedSettings isolated;
    test::ScopedEnvironmentVariable noNetwork { "KORVID_NO_NETWORK", "1" };
    juce::ScopedJuceInitialiser_GUI juce;

    static void dispatchFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    static bool streamOn (KorvidProcessor& p)
    {
        return p.getParameters().getFirst()->getValue() >= 0.5f;
    }
};
}

TEST_F (LiveProcessorTest, StartLiveDrawsACodeOfItsOwn)
{
    KorvidProcessor p;
    EXPECT_EQ (p.getShareLink(), "");
    p.startLive();

    const auto code = p.getLiveCode();
    EXPECT_EQ (code.length(), 14);
    EXPECT_FALSE (LiveCodeRegistry::claim (code)) << "the processor holds its claim";
    EXPECT_EQ (p.getShareLink(), "") << "no share link before the service confirmed the code";

    p.startLive();
    EXPECT_EQ (p.getLiveCode(), code) << "live already: nothing changes";

    p.stopLive();
    EXPECT_EQ (p.getLiveState(), KorvidProcessor::LiveState::off);
    EXPECT_TRUE (LiveCodeRegistry::claim (code)) << "stopping releases the code";
    LiveCodeRegistry::release (code);
}

TEST_F (LiveProcessorTest, SecondInstanceWithTheSameCodeRetriesOnceThenTurnsStreamOff)
{
    KorvidProcessor first, second;
    first.goLiveWithCode ("hlvry-samecode", false);
    dispatchFor (50);
    ASSERT_EQ (first.getLiveCode(), "hlvry-samecode");

    second.goLiveWithCode ("hlvry-samecode", false);
    dispatchFor (300);
    EXPECT_TRUE (streamOn (second)) << "still waiting for its one retry";
    EXPECT_EQ (second.getLiveCode(), "");

    dispatchFor (800);
    EXPECT_FALSE (streamOn (second));
    EXPECT_EQ (second.getLiveCode(), "");
    EXPECT_EQ (first.getLiveCode(), "hlvry-samecode");
}

TEST_F (LiveProcessorTest, TheRetryTakesACodeReleasedMeanwhile)
{
    auto first = std::make_unique<KorvidProcessor>();
    KorvidProcessor second;
    first->goLiveWithCode ("hlvry-handover", false);
    dispatchFor (50);

    second.goLiveWithCode ("hlvry-handover", false);
    dispatchFor (200);
    first.reset(); // the instance being replaced lets go
    dispatchFor (800);

    EXPECT_EQ (second.getLiveCode(), "hlvry-handover");
    EXPECT_TRUE (streamOn (second));
}

TEST_F (LiveProcessorTest, CodesFromOutsideAreNormalisedOnEntry)
{
    KorvidProcessor p;
    p.goLiveWithCode ("  HLVRY-Ab/Cd e+f ", false);
    dispatchFor (50);
    EXPECT_EQ (p.getLiveCode(), "hlvry-abcdef");

    KorvidProcessor q;
    q.goLiveWithCode ("///", false);
    dispatchFor (50);
    EXPECT_EQ (q.getLiveCode(), "") << "nothing left of it";
}
