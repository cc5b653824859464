#pragma once
// libebur128, the independent reference for loudness and true peak, measuring what the tests
// measure with the project's own meters.

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace korvid::test
{
/** A libebur128 state, freed at the end of the scope. */
struct Ebur128
{
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state;

    Ebur128 (unsigned channels, double rate)
        : state (
              ebur128_init (channels, (unsigned long) rate, EBUR128_MODE_M | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
              [] (ebur128_state* s) { ebur128_destroy (&s); })
    {
    }

    /** Frames from the channels of audio listed (the same channel twice rates it as a pair). */
    void add (const juce::AudioBuffer<float>& audio, int start, int frames, std::initializer_list<int> channels)
    {
        std::vector<float> interleaved ((size_t) frames * channels.size());
        size_t at = 0;

        for (int i = 0; i < frames; ++i)
            for (const int c : channels)
                interleaved[at++] = audio.getSample (c, start + i);

        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) frames);
    }

    double momentary() const
    {
        double out = 0.0;
        ebur128_loudness_momentary (state.get(), &out);
        return out;
    }

    double truePeakDb() const
    {
        double peak = 0.0;

        for (unsigned c = 0; c < state->channels; ++c)
        {
            double p = 0.0;
            ebur128_true_peak (state.get(), c, &p);
            peak = std::max (peak, p);
        }

        return 20.0 * std::log10 (peak);
    }
};

inline double integratedOf (std::initializer_list<Ebur128*> states)
{
    std::vector<ebur128_state*> list;

    for (auto* s : states)
        list.push_back (s->state.get());

    double out = 0.0;
    ebur128_loudness_global_multiple (list.data(), list.size(), &out);
    return out;
}
}
