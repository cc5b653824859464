/*
 * Smooths a program gain toward the target chosen per block and mixes the talkback in at full
 * level.
 */
#include "TalkbackMix.h"

#include "transport/SampleRates.h"

#include <cmath>

namespace korvid
{
void TalkbackMix::beginBlock (bool talkbackActive, double sampleRate) noexcept
{
    const double rate = usableSampleRate (sampleRate);
    target = talkbackActive ? (double) duckedGain : 1.0;
    down = std::exp (-1.0 / (rate * duckSeconds));
    up = std::exp (-1.0 / (rate * releaseSeconds));
}

void TalkbackMix::process (float* left, float* right, const float* talk, int count) noexcept
{
    double g = gain;

    for (int i = 0; i < count; ++i)
    {
        // A one-pole step. At 48000 Hz down is about 0.99931, so after 1440 samples the gain has
        // gone from 1 to about 0.53.
        g = target + (g - target) * (g > target ? down : up);
        const auto programGain = (float) g;
        left[i] = programGain * left[i] + talk[i];

        if (right != nullptr)
            right[i] = programGain * right[i] + talk[i];
    }

    gain = g;
}
}
