#pragma once
// Program-like material for the sync search, the same for the same seed: notes of random pitch and
// length with decaying envelopes, and noise hits at random times, in two slightly different
// channels; and FFTW's cross-correlation, the independent peer for the lag it finds.

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace korvid::test
{
inline juce::AudioBuffer<float> programLike (double rate, double seconds, unsigned seed)
{
    const int frames = (int) std::lround (rate * seconds);
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;

    for (int start = 0; start < frames;)
    {
        const int length = (int) (rate * (0.08 + 0.35 * unit (random)));
        const double hz = 110.0 * std::pow (2.0, 3.0 * unit (random));
        const double level = 0.1 + 0.2 * unit (random);

        for (int i = 0; i < length && start + i < frames; ++i)
        {
            const double t = i / rate;
            const double v = level * std::exp (-t * 5.0) * std::sin (twoPi * hz * t);
            audio.addSample (0, start + i, (float) v);
            audio.addSample (1, start + i, (float) (0.8 * v));
        }

        start += length;
    }

    for (double at = 0.0; at < seconds; at += 0.05 + 0.5 * unit (random))
    {
        const int first = (int) (at * rate);
        const double level = 0.1 + 0.3 * unit (random);

        for (int i = 0; i < (int) (0.06 * rate) && first + i < frames; ++i)
        {
            const double v = level * std::exp (-i / (0.012 * rate)) * (2.0 * unit (random) - 1.0);
            audio.addSample (0, first + i, (float) (0.9 * v));
            audio.addSample (1, first + i, (float) v);
        }
    }

    return audio;
}

/** The reference's channels averaged, count samples from first. */
inline std::vector<float> monoOf (const juce::AudioBuffer<float>& audio, int first, int count)
{
    std::vector<float> mono ((size_t) count);

    for (int i = 0; i < count; ++i)
        mono[(size_t) i] = (audio.getSample (0, first + i) + audio.getSample (1, first + i)) * 0.5f;

    return mono;
}

/** The lag g at which Σ reference[g + k] · capture[k] is largest, by FFTW: overlap-save blocks of
    twice the capture, so a long reference needs no transform of its whole length. */
inline std::int64_t crossCorrelationLag (const std::vector<float>& reference, const std::vector<float>& capture)
{
    const auto c = (std::int64_t) capture.size();
    const auto lags = (std::int64_t) reference.size() - c + 1;
    std::int64_t size = 1;

    while (size < 2 * c)
        size *= 2;

    const auto bins = (size_t) (size / 2 + 1);
    std::vector<double> time ((size_t) size, 0.0);
    std::vector<std::complex<double>> captured (bins), block (bins);
    auto* spectrum = reinterpret_cast<fftw_complex*> (block.data());
    auto forward = fftw_plan_dft_r2c_1d ((int) size, time.data(), spectrum, FFTW_ESTIMATE);
    auto inverse = fftw_plan_dft_c2r_1d ((int) size, spectrum, time.data(), FFTW_ESTIMATE);

    std::copy (capture.begin(), capture.end(), time.begin());
    fftw_execute (forward);
    captured = block;

    const auto step = size - c + 1; // the lags one block holds without wrapping round
    std::int64_t best = 0;
    double highest = -std::numeric_limits<double>::infinity();

    for (std::int64_t first = 0; first < lags; first += step)
    {
        for (std::int64_t i = 0; i < size; ++i)
            time[(size_t) i] = first + i < (std::int64_t) reference.size() ? (double) reference[(size_t) (first + i)] : 0.0;

        fftw_execute (forward);

        for (size_t i = 0; i < bins; ++i)
            block[i] *= std::conj (captured[i]);

        fftw_execute (inverse);

        for (std::int64_t g = 0; g < step && first + g < lags; ++g)
        {
            if (time[(size_t) g] > highest)
            {
                highest = time[(size_t) g];
                best = first + g;
            }
        }
    }

    fftw_destroy_plan (forward);
    fftw_destroy_plan (inverse);
    return best;
}
}
