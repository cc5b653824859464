#pragma once
// True peak with four times oversampling: each sample is compared, in magnitude, with the values
// interpolated at a quarter, a half and three quarters of a sample by 16-tap windowed-sinc filters
// from the shared table. One detector measures one channel.

#include <array>

namespace korvid
{
class TruePeakDetector
{
public:
    static constexpr int taps = 16;
    static constexpr int phases = 3;
    static constexpr int warmUpSamples = 16;

    using Coefficients = std::array<std::array<double, taps>, phases>;

    /** The taps for 0.25, 0.5 and 0.75 of a sample, from the shared table, unnormalised. */
    static const Coefficients& coefficientsFromTable();

    TruePeakDetector();

    /** Until 16 more samples have passed, only sample magnitudes count. */
    void restartWarmUp() noexcept { warmUp = warmUpSamples; }

    /** The true peak at one sample: the largest of its magnitude and the three values interpolated
        before it. Not-a-number never wins, whatever its position. */
    float measure (float sample) noexcept;

    /** measure for each sample in turn; returns the largest result (0 for no samples). */
    float measureBlock (const float* samples, int count) noexcept;

private:
    Coefficients coefficients;
    std::array<float, taps> ring {};
    int writeIndex = 0;
    int warmUp = 0;
};

/** The true peak of whole channels in dBTP (minus infinity when every sample is 0): every sample and
    the values interpolated after it, with samples outside the channel left out. Samples that are
    not finite count as 0. */
double wholeFileTruePeakDb (const float* const* channels, int numChannels, int numSamples);
}
