// What the receiver's rate conversion (its windowed-sinc converter) does to the sound, beside libsoxr
// at its high-quality setting on the same signal: a 1 kHz sine (THD+N: everything but the sine,
// against the sine) and a 19 kHz tone (its images and aliases against the tone), both at -6 dBFS,
// from 44.1 kHz to 48 kHz and back; level_dB is how loud the tone comes out against how it went in.
// The receiver's figure is what its processBlock plays; the first half second is left out of both,
// and the next second and a half is measured.

#include "FedReceiver.h"

#include "tests/support/ToneFit.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double amplitude = 0.5;
constexpr double skipSeconds = 0.5, measuredSeconds = 1.5;
constexpr double totalSeconds = skipSeconds + measuredSeconds + 0.5;
constexpr int blockFrames = 512;

enum class Converter
{
    receiver,
    soxrHighQuality
};

std::vector<float> tone (double hz, double rate, int frames)
{
    std::vector<float> v ((std::size_t) frames);

    for (int i = 0; i < frames; ++i)
        v[(std::size_t) i] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));

    return v;
}

/** What the receiver plays of the tone, at the host's rate (the left channel). */
std::vector<float> throughReceiver (const std::vector<float>& input, double from, double to)
{
    juce::ScopedJuceInitialiser_GUI juce;
    korvid::bench::FedReceiver receiver (to, blockFrames, (std::uint32_t) from);

    std::vector<float> stereo (2 * input.size());

    for (std::size_t i = 0; i < input.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = input[i];

    const int outputs = (int) (totalSeconds * to) / blockFrames * blockFrames;
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, blockFrames);
    juce::MidiBuffer midi;
    std::size_t fed = 0;

    while ((int) out.size() < outputs)
    {
        while (receiver.fill() < 8192 && fed + korvid::bench::FedReceiver::packetFrames <= input.size())
        {
            receiver.feed (stereo.data() + 2 * fed, korvid::bench::FedReceiver::packetFrames);
            fed += korvid::bench::FedReceiver::packetFrames;
        }

        receiver.processor.processBlock (block, midi);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + blockFrames);
    }

    // The ring held back the first 64 ms: from the first sound on, it is the converted tone.
    std::size_t first = 0;

    while (first < out.size() && out[first] == 0.0f)
        ++first;

    return std::vector<float> (out.begin() + (long) first, out.end());
}

std::vector<float> throughSoxr (const std::vector<float>& input, double from, double to)
{
    std::vector<float> out ((std::size_t) ((double) input.size() * to / from) + 16);
    std::size_t done = 0;
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    const auto error = soxr_oneshot (from, to, 1, input.data(), input.size(), nullptr, out.data(), out.size(), &done,
                                     nullptr, &quality, nullptr);

    out.resize (error == nullptr ? done : 0);
    return out;
}

/** The tone in the measured stretch of what came out. */
korvid::test::ToneFit fitMeasured (const std::vector<float>& signal, double rate, double hz)
{
    const auto start = (std::size_t) (skipSeconds * rate);
    const auto count = (std::size_t) (measuredSeconds * rate);
    return signal.size() < start + count ? korvid::test::ToneFit {} : korvid::test::fitTone (signal.data() + start, count, rate, hz);
}

void conversion (benchmark::State& state, Converter converter, double from, double to, double hz)
{
    const auto input = tone (hz, from, (int) ((totalSeconds + 1.0) * from));
    std::vector<float> out;

    for (auto _ : state)
        out = converter == Converter::receiver ? throughReceiver (input, from, to) : throughSoxr (input, from, to);

    const auto fit = fitMeasured (out, to, hz);
    state.counters[hz < 10000.0 ? "thdn_dB" : "images_dB"] = fit.residualDb;
    state.counters["level_dB"] = fit.amplitude > 0.0 ? 20.0 * std::log10 (fit.amplitude / amplitude) : 0.0;
}
}

BENCHMARK_CAPTURE (conversion, receiver_44k1_to_48k_1kHz, Converter::receiver, 44100.0, 48000.0, 1000.0)->Iterations (1);
BENCHMARK_CAPTURE (conversion, soxr_hq_44k1_to_48k_1kHz, Converter::soxrHighQuality, 44100.0, 48000.0, 1000.0)->Iterations (1);
BENCHMARK_CAPTURE (conversion, receiver_48k_to_44k1_1kHz, Converter::receiver, 48000.0, 44100.0, 1000.0)->Iterations (1);
BENCHMARK_CAPTURE (conversion, soxr_hq_48k_to_44k1_1kHz, Converter::soxrHighQuality, 48000.0, 44100.0, 1000.0)->Iterations (1);
BENCHMARK_CAPTURE (conversion, receiver_44k1_to_48k_19kHz, Converter::receiver, 44100.0, 48000.0, 19000.0)->Iterations (1);
BENCHMARK_CAPTURE (conversion, soxr_hq_44k1_to_48k_19kHz, Converter::soxrHighQuality, 44100.0, 48000.0, 19000.0)->Iterations (1);
BENCHMARK_CAPTURE (conversion, receiver_48k_to_44k1_19kHz, Converter::receiver, 48000.0, 44100.0, 19000.0)->Iterations (1);
BENCHMARK_CAPTURE (conversion, soxr_hq_48k_to_44k1_19kHz, Converter::soxrHighQuality, 48000.0, 44100.0, 19000.0)->Iterations (1);
