/*
 * Checks the form of drawn live codes and that the registry, reached through static calls and so
 * shared by all claimers, grants a code to one at a time.
 */
#include "sender/engine/LiveCodes.h"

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
        // Skipping the six characters of the prefix leaves 14 - 6 = 8 symbols.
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
