// The reference resampler beside libsoxr (SOXR_VHQ) and libsamplerate (SRC_SINC_BEST_QUALITY) on
// the same signals in one run: seconds per minute of stereo noise at 44.1 to 48 kHz; the residual of
// a 1 kHz sine at 44.1 to 48 kHz (everything but the sine, against the sine, a second from the
// middle); the level of a 20 kHz tone at 44.1 to 48 kHz; and at 48 to 44.1 kHz the alias a 23 kHz
// tone leaves at 21.1 kHz, both against the tone that went in.

#include "sender/references/Resampler.h"
#include "tests/support/ToneFit.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
enum class Converter
{
    orvo,
    soxrVeryHigh,
    libsamplerateBest
};

// Stays false for the whole run, so no conversion is asked to stop early.
const std::atomic<bool> notCancelled { false };

// Converts all of the input in one call and returns a buffer cut to the frames produced. Whatever
// a branch does to bring the samples into its library's layout and back is part of the time the
// caller measures.
juce::AudioBuffer<float> convert (Converter converter, const juce::AudioBuffer<float>& in, double from, double to)
{
    const int channels = in.getNumChannels();
    // The exact output length rounded up, with 16 frames to spare: a minute at 44.1 kHz is
    // 2,646,000 frames, which gives 2,880,000 + 16 at 48 kHz.
    const auto capacity = (size_t) std::ceil (in.getNumSamples() * to / from) + 16;
    juce::AudioBuffer<float> out;

    if (converter == Converter::orvo)
    {
        korvid::resampleBuffer (in, from, to, out, notCancelled);
        return out;
    }

    out.setSize (channels, (int) capacity);

    if (converter == Converter::soxrVeryHigh)
    {
        // The _S formats are split channels, one pointer for each, so JUCE's buffers go in and out
        // without interleaving.
        const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
        std::vector<float*> outputs;

        for (int c = 0; c < channels; ++c)
            outputs.push_back (out.getWritePointer (c));

        size_t done = 0;
        soxr_oneshot (from, to, (unsigned) channels, in.getArrayOfReadPointers(), (size_t) in.getNumSamples(), nullptr,
                      outputs.data(), capacity, &done, &io, &quality, nullptr);
        // Passing true keeps the converted samples while the length shrinks from the capacity to
        // what was produced.
        out.setSize (channels, (int) done, true);
        return out;
    }

    // libsamplerate works on interleaved frames, so this branch needs a copy on each side of the
    // call.
    std::vector<float> interleavedIn ((size_t) in.getNumSamples() * (size_t) channels),
        interleavedOut (capacity * (size_t) channels);

    for (int i = 0; i < in.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleavedIn[(size_t) (i * channels + c)] = in.getSample (c, i);

    SRC_DATA data{};
    data.data_in = interleavedIn.data();
    data.data_out = interleavedOut.data();
    data.input_frames = in.getNumSamples();
    data.output_frames = (long) capacity;
    // Output rate over input rate, about 1.088 for 44.1 to 48 kHz.
    data.src_ratio = to / from;
    src_simple (&data, SRC_SINC_BEST_QUALITY, channels);
    out.setSize (channels, (int) data.output_frames_gen, true);

    for (int i = 0; i < out.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            out.setSample (c, i, interleavedOut[(size_t) (i * channels + c)]);

    return out;
}

// One channel at amplitude 0.5, the value the level and alias counters divide by.
juce::AudioBuffer<float> tone (double hz, double rate, double seconds)
{
    juce::AudioBuffer<float> audio (1, (int) (rate * seconds));

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));

    return audio;
}

/** The fit of a tone a second from the middle of what came out. */
korvid::test::ToneFit fitMiddle (const juce::AudioBuffer<float>& out, double rate, double hz)
{
    // Skips the first half second and fits one second: at 48 kHz, frames 24,000 to 71,999 of the
    // 96,000 that a two-second tone gives. This keeps the converter's start and end out of the
    // fit; the output must last at least 1.5 s.
    return korvid::test::fitTone (out.getReadPointer (0, (int) (rate * 0.5)), (size_t) rate, rate, hz);
}

double dbOf (double ratio)
{
    // For amplitudes, not powers: 0.05 against 0.5 is -20 dB, and equal amplitudes are 0 dB.
    return 20.0 * std::log10 (ratio);
}

void resampler (benchmark::State& state, Converter converter)
{
    // Seeded alike on each call, so the three converters get the same noise.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> value (-0.5f, 0.5f);
    juce::AudioBuffer<float> minute (2, 44100 * 60);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < minute.getNumSamples(); ++i)
            minute.setSample (c, i, value (random));

    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto out = convert (converter, minute, 44100.0, 48000.0);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    // The clock above covers only the conversions. The quality figures below come from separate
    // conversions after the loop and add nothing to the time.
    state.counters["s_per_stereo_minute"] = seconds / (double) state.iterations();
    state.counters["sine_1k_residual_dB"] =
        fitMiddle (convert (converter, tone (1000.0, 44100.0, 2.0), 44100.0, 48000.0), 48000.0, 1000.0).residualDb;
    // 20 kHz lies below the input's 22.05 kHz limit, so a result near 0 dB means the tone came
    // through at its full level.
    state.counters["level_20k_dB"] = dbOf (
        fitMiddle (convert (converter, tone (20000.0, 44100.0, 2.0), 44100.0, 48000.0), 48000.0, 20000.0).amplitude /
        0.5);
    // 23 kHz is above the 22.05 kHz that a 44.1 kHz output can hold, so what gets through folds to
    // 44.1 - 23 = 21.1 kHz. The fit looks there; the lower the figure, the better the rejection.
    state.counters["alias_23k_dB"] = dbOf (
        fitMiddle (convert (converter, tone (23000.0, 48000.0, 2.0), 48000.0, 44100.0), 44100.0, 21100.0).amplitude /
        0.5);
}
}

BENCHMARK_CAPTURE (resampler, orvo, Converter::orvo)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (resampler, soxr_vhq, Converter::soxrVeryHigh)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (resampler, libsamplerate_best, Converter::libsamplerateBest)->Unit (benchmark::kMillisecond)->Iterations (2);
