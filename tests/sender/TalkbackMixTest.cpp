/*
 * Feeds steady samples through a TalkbackMix and compares what comes out with the gain expected by
 * then. The helper plays ones over a silent talkback, so the last output sample is the gain
 * itself, and it calls beginBlock before process for each block. The mix carries its gain from one
 * call to the next, so the checks within a test depend on their order.
 */
#include "sender/engine/TalkbackMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using korvid::TalkbackMix;

namespace
{
/** The program gain after running frames of a steady 1.0 through the mix, in blocks of 480. */
float gainAfter (TalkbackMix& mix, bool active, int frames)
{
    std::vector<float> left (480), talk (480, 0.0f);

    for (int done = 0; done < frames; done += 480)
    {
        // The mix works in place, so the ones must be written again for each block.
        std::fill (left.begin(), left.end(), 1.0f);
        mix.beginBlock (active, 48000.0);
        mix.process (left.data(), nullptr, talk.data(), 480);
    }

    return left.back();
}
}

TEST (TalkbackMix, DucksTowardAQuarterIn30msAndComesBackIn300ms)
{
    TalkbackMix mix;
    EXPECT_FLOAT_EQ (gainAfter (mix, false, 4800), 1.0f) << "no talkback, no ducking";

    // One time constant covers 1 - 1/e of the way.
    EXPECT_NEAR (gainAfter (mix, true, 1440), 0.25f + 0.75f * std::exp (-1.0f), 1e-3f); // 0.526
    // Three seconds are 100 time constants of 30 ms, enough for the gain to land on the target
    // exactly.
    EXPECT_EQ (gainAfter (mix, true, 48000 * 3), 0.25f);
    EXPECT_NEAR (gainAfter (mix, false, 14400), 1.0f - 0.75f * std::exp (-1.0f), 1e-3f); // 0.724
    EXPECT_EQ (gainAfter (mix, false, 480000), 1.0f) << "all the way back: the mix passes untouched again";

    mix.beginBlock (true, 48000.0);
    gainAfter (mix, true, 4800);
    mix.reset();
    EXPECT_EQ (mix.getGain(), 1.0f);
}

TEST (TalkbackMix, AddsTheTalkbackUnscaledToBothSidesOrTheOne)
{
    TalkbackMix mix;
    gainAfter (mix, true, 48000 * 3); // fully ducked

    std::vector<float> left (64, 0.8f), right (64, -0.4f), mono (64, 0.8f), talk (64);

    for (int i = 0; i < 64; ++i)
        talk[(std::size_t) i] = 0.01f * (float) i;

    // The copy keeps the ducked gain, so both mixes start at 0.25; sample 10 on the left gives 0.2
    // + 0.1 = 0.3.
    TalkbackMix monoMix = mix;
    mix.beginBlock (true, 48000.0);
    mix.process (left.data(), right.data(), talk.data(), 64);
    monoMix.beginBlock (true, 48000.0);
    monoMix.process (mono.data(), nullptr, talk.data(), 64);

    for (std::size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ (left[i], 0.25f * 0.8f + talk[i]);
        EXPECT_EQ (right[i], 0.25f * -0.4f + talk[i]);
        EXPECT_EQ (mono[i], left[i]);
    }
}
