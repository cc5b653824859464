// The typeface holder asked for from two threads at once: one holder, one pair of typefaces.

#include "shared/FaceTypefaces.h"

#include <gtest/gtest.h>

#include <thread>

TEST (FaceTypefaceThreads, TwoThreadsAskingAtOnceGetTheSamePair)
{
    for (int round = 0; round < 20; ++round)
    {
        juce::Typeface::Ptr fromOther;
        std::thread other ([&fromOther] { fromOther = korvid::orvoType::wordsTypeface(); });
        const auto fromHere = korvid::orvoType::wordsTypeface();
        other.join();

        ASSERT_NE (fromHere, nullptr);
        EXPECT_EQ (fromHere, fromOther);

        // the shutdown hand-over, so that the next round races the creation again
        juce::DeletedAtShutdown::deleteAll();
    }
}
