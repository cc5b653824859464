// The loudness and true-peak units on their own: the sinc table, the detector, the histogram, the
// list rule and the gating window. What the engine makes of them is tested through the engine.

#include "sender/metering/LoudnessGating.h"
#include "sender/metering/MomentaryMeter.h"
#include "sender/metering/SincTable.h"
#include "sender/metering/TruePeakDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace korvid;

namespace
{
constexpr double pi = 3.14159265358979323846;

std::vector<float> sineSamples (double rate, double hz, double peak, int frames, double phase)
{
    std::vector<float> x ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        x[(size_t) i] = (float) (peak * std::sin (2.0 * pi * hz * i / rate + phase));

    return x;
}

double decibels (double linear)
{
    return 20.0 * std::log10 (linear);
}

double detectorPeakDb (const std::vector<float>& x)
{
    TruePeakDetector detector;
    detector.restartWarmUp();
    return decibels (detector.measureBlock (x.data(), (int) x.size()));
}

/** Raised-cosine fades of 10 ms at both ends: a file that starts at full scale makes the kernel,
    cut short at the edge, overshoot there. */
std::vector<float> faded (std::vector<float> x, double rate)
{
    const int length = std::min ((int) (rate * 0.01), (int) x.size() / 2);

    for (int i = 0; i < length; ++i)
    {
        const auto gain = (float) (0.5 - 0.5 * std::cos (pi * i / length));
        x[(size_t) i] *= gain;
        x[x.size() - 1 - (size_t) i] *= gain;
    }

    return x;
}

double wholeFilePeakDb (const std::vector<float>& x)
{
    const float* channels[] = { x.data(), x.data() };
    return wholeFileTruePeakDb (channels, 2, (int) x.size());
}

double meanSquareAt (double lufs)
{
    return std::pow (10.0, (lufs + 0.691) / 10.0);
}
}

TEST (SincTableTest, KaiserWindowedSinc)
{
    const auto& table = SincTable::forTruePeak();
    EXPECT_EQ (&table, &SincTable::forTruePeak()) << "one table per process";
    EXPECT_EQ (table.getValues().size(), 2050u);
    EXPECT_DOUBLE_EQ (table.kernel (0.0), 1.0);

    for (int k = 1; k < 8; ++k)
        EXPECT_NEAR (table.kernel (k), 0.0, 1e-15) << "a zero crossing at " << k;

    EXPECT_EQ (table.kernel (8.0), 0.0);
    EXPECT_EQ (table.kernel (100.0), 0.0);
    EXPECT_EQ (table.kernel (-0.5), 0.0) << "no negative index";
    EXPECT_EQ (table.kernel (std::numeric_limits<double>::quiet_NaN()), 0.0);

    // Between entries the table interpolates linearly; at an entry it is the windowed sinc itself.
    const double d = 37.0 / 256.0;
    const double window = besselI0 (7.0 * std::sqrt (1.0 - d * d / 64.0)) / besselI0 (7.0);
    const double expected = std::sin (pi * d) / (pi * d) * window;
    EXPECT_NEAR (table.kernel (d), expected, 1e-15);
    EXPECT_NEAR (table.kernel (d + 0.5 / 256.0),
                 0.5 * (table.getValues()[37] + table.getValues()[38]), 1e-15);

    const SincTable resampler (24, 512, 9.0);
    EXPECT_EQ (resampler.getValues().size(), 24u * 512u + 2u);
}

TEST (SincTableTest, BesselSeriesMatchesTheLibrary)
{
    for (const double x : { 0.0, 0.25, 1.0, 3.5, 7.0, 9.0, 20.0 })
        EXPECT_NEAR (besselI0 (x), std::cyl_bessel_i (0.0, x), 1e-13 * std::cyl_bessel_i (0.0, x)) << x;
}

TEST (TruePeakTest, QuarterRateSineBetweenItsSamples)
{
    // Full scale at a quarter of the rate, sampled at 45°: every sample is ±0.7071.
    const auto x = sineSamples (48000.0, 12000.0, 1.0, 4800, pi / 4.0);
    EXPECT_NEAR (*std::max_element (x.begin(), x.end()), 0.70710678f, 1e-6f);
    EXPECT_NEAR (detectorPeakDb (x), 0.0, 0.05);
    EXPECT_NEAR (wholeFilePeakDb (faded (x, 48000.0)), 0.0, 0.05);
}

TEST (TruePeakTest, GeneratedTruePeakCases)
{
    // Stereo sines whose true peak is known by construction: half scale at 576 and 1152 Hz with the
    // crest on a sample and between two samples (-6.02 dBTP), and the quarter-rate sine sampled
    // at full scale at 45° (+3.01 dBTP).
    const double rate = 48000.0;
    const struct { double hz, peak, phase; } cases[] = {
        { 576.0, 0.5, 0.0 },
        { 576.0, 0.5, pi * 576.0 / rate },
        { 1152.0, 0.5, 0.0 },
        { 1152.0, 0.5, pi * 1152.0 / rate },
        { 12000.0, std::sqrt (2.0), pi / 4.0 },
    };

    for (const auto& c : cases)
    {
        const auto x = sineSamples (rate, c.hz, c.peak, (int) rate, c.phase);
        EXPECT_NEAR (detectorPeakDb (x), decibels (c.peak), 0.05) << c.hz << " Hz";
        EXPECT_NEAR (wholeFilePeakDb (faded (x, rate)), decibels (c.peak), 0.05) << c.hz << " Hz, whole file";
    }
}

TEST (TruePeakTest, WarmUpReportsOnlySampleMagnitudes)
{
    const auto x = sineSamples (48000.0, 12000.0, 1.0, 64, pi / 4.0);
    TruePeakDetector detector;

    for (float v : x)
        detector.measure (v);

    detector.restartWarmUp();

    for (int i = 0; i < TruePeakDetector::warmUpSamples; ++i)
        EXPECT_EQ (detector.measure (x[(size_t) i]), std::abs (x[(size_t) i])) << i;

    EXPECT_GT (detector.measure (x[16]), 0.95f) << "interpolated values count again";
}

TEST (TruePeakTest, BlocksMeasureExactlyAsSampleBySample)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (5000);

    for (auto& v : x)
        v = uniform (random);

    TruePeakDetector single, blocks;
    size_t at = 0;

    for (const int length : { 0, 1, 7, 15, 16, 17, 128, 129, 300, 1000, 3000 })
    {
        if (length == 300)
        {
            single.restartWarmUp();
            blocks.restartWarmUp();
        }

        float expected = 0.0f;

        for (int i = 0; i < length && at + (size_t) i < x.size(); ++i)
            expected = std::max (expected, single.measure (x[at + (size_t) i]));

        const int n = (int) std::min ((size_t) length, x.size() - at);
        EXPECT_EQ (blocks.measureBlock (x.data() + at, n), expected) << "block of " << length;
        at += (size_t) n;
    }
}

TEST (TruePeakTest, NotANumberNeverWins)
{
    // In any position of the comparison: as the sample itself and inside the ring.
    TruePeakDetector detector;
    const auto x = sineSamples (48000.0, 1000.0, 0.5, 64, 0.0);

    for (float v : x)
        detector.measure (v);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (detector.measure (nan), 0.0f);

    for (int i = 0; i < 15; ++i)
    {
        const float v = x[(size_t) i];
        EXPECT_EQ (detector.measure (v), std::abs (v)) << "interpolations through it are ignored";
    }

    EXPECT_FALSE (std::isnan (detector.measure (0.25f)));
    EXPECT_FALSE (std::isnan (detector.measureBlock (&nan, 1)));
}

TEST (TruePeakTest, WholeFileRules)
{
    const std::vector<float> silence (1000, 0.0f);
    EXPECT_EQ (wholeFilePeakDb (silence), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (wholeFilePeakDb ({}), -std::numeric_limits<double>::infinity());

    auto x = sineSamples (48000.0, 997.0, 0.25, 4800, 0.0);
    auto zeroed = x;
    x[100] = std::numeric_limits<float>::infinity();
    x[200] = std::numeric_limits<float>::quiet_NaN();
    zeroed[100] = zeroed[200] = 0.0f;
    EXPECT_EQ (wholeFilePeakDb (x), wholeFilePeakDb (zeroed)) << "samples that are not finite count as 0";

    // One sample alone: its neighbours outside the file are left out, not read.
    const std::vector<float> one { 0.5f };
    EXPECT_NEAR (wholeFilePeakDb (one), decibels (0.5), 1e-6);
}

TEST (GatingTest, HistogramGatesAbsoluteAndRelative)
{
    GatingHistogram h;
    EXPECT_FALSE (h.integratedLoudness());

    // Silence and anything at or below -70 LUFS never enters.
    for (const double m : { 0.0, meanSquareAt (-70.0) * 0.999, -1.0 })
        h.add (m);

    EXPECT_EQ (h.getCount(), 0);

    // Blocks 20 LU apart: the quiet ones fall below the relative gate.
    for (int i = 0; i < 10; ++i)
        h.add (meanSquareAt (-20.0));

    for (int i = 0; i < 10; ++i)
        h.add (meanSquareAt (-40.0));

    EXPECT_EQ (h.getCount(), 20);
    EXPECT_NEAR (*h.integratedLoudness(), -20.0, 1e-9);

    h.clear();
    EXPECT_EQ (h.getCount(), 0);
    EXPECT_FALSE (h.integratedLoudness());
}

TEST (GatingTest, HistogramRefusesWhatIsNotFiniteAndClampsTheBin)
{
    GatingHistogram h;
    h.add (std::numeric_limits<double>::infinity());
    h.add (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (h.getCount(), 0);

    // Far above full scale: the top bin, not an overflowing index.
    h.add (1.0e300);
    EXPECT_EQ (h.getCount(), 1);

    h.clear();
    h.add (meanSquareAt (10.0));
    ASSERT_TRUE (h.integratedLoudness());
    EXPECT_NEAR (*h.integratedLoudness(), 10.0, 1e-9) << "the top of the range still measures";
}

TEST (GatingTest, ListRule)
{
    EXPECT_FALSE (gatedLoudness (nullptr, 0));

    const std::vector<double> silence (50, 0.0);
    EXPECT_FALSE (gatedLoudness (silence.data(), silence.size()));

    std::vector<double> values;

    for (int i = 0; i < 8; ++i)
        values.push_back (meanSquareAt (-23.0));

    values.push_back (meanSquareAt (-50.0)); // above -70, below the relative gate
    values.push_back (0.0);
    values.push_back (std::numeric_limits<double>::infinity());

    const auto gated = gatedLoudness (values.data(), values.size());
    ASSERT_TRUE (gated);
    EXPECT_NEAR (gated->lufs, -23.0, 1e-9);
    EXPECT_EQ (gated->aboveAbsoluteGate, 9);
}

TEST (GatingTest, FourContinuousRecordsMakeOneGatingBlock)
{
    // Record k has the mean square k and a paired one of 10 k; a restart step holds no record.
    struct Step
    {
        int value = 0; // 0: restart the window
        bool continuous = true;
        int run = 0;
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<double> blocks; // the mean squares of the gating blocks completed, in order
    };

    const Case cases[] = {
        { "four in a row", { { 1 }, { 2 }, { 3 }, { 4 } }, { 2.5 } },
        { "three are not enough", { { 1 }, { 2 }, { 3 } }, {} },
        { "the first needs no predecessor", { { 1, false }, { 2 }, { 3 }, { 4 } }, { 2.5 } },
        { "each further record completes one more", { { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 } }, { 2.5, 3.5, 4.5 } },
        { "a gap starts the count again", { { 1 }, { 2 }, { 3 }, { 4, false }, { 5 }, { 6 }, { 7 } }, { 5.5 } },
        { "a gap after blocks", { { 1 }, { 2 }, { 3 }, { 4 }, { 5, false }, { 6 }, { 7 }, { 8 } }, { 2.5, 6.5 } },
        { "a restart forgets what is held", { { 1 }, { 2 }, { 3 }, { 0 }, { 4 }, { 5 }, { 6 }, { 7 } }, { 5.5 } },
        { "a restart after blocks", { { 1 }, { 2 }, { 3 }, { 4 }, { 0 }, { 5 }, { 6 }, { 7 } }, { 2.5 } },
        { "another run breaks",
          { { 1 }, { 2 }, { 3 }, { 4, true, 1 }, { 5, true, 1 }, { 6, true, 1 }, { 7, true, 1 } },
          { 5.5 } },
        { "a run that comes back is still broken", { { 1 }, { 2 }, { 3, true, 1 }, { 4 }, { 5 }, { 6 } }, {} },
        { "a new run after a restart",
          { { 1 }, { 0 }, { 2, true, 2 }, { 3, true, 2 }, { 4, true, 2 }, { 5, true, 2 } },
          { 3.5 } },
    };

    for (const auto& c : cases)
    {
        GatingWindow window;
        std::vector<double> blocks;

        for (const auto& step : c.steps)
        {
            if (step.value == 0)
            {
                window.restart();
                continue;
            }

            if (const auto block = window.add ({ (double) step.value, 10.0 * step.value, step.continuous, step.run }))
            {
                EXPECT_DOUBLE_EQ (block->pairedMeanSquare, 10.0 * block->meanSquare) << c.name;
                blocks.push_back (block->meanSquare);
            }
        }

        EXPECT_EQ (blocks, c.blocks) << c.name;
    }
}

TEST (MomentaryMeterTest, FortySubBlocksThenTheLastFourHundredMilliseconds)
{
    MomentaryMeter meter;
    meter.setSubBlockLength (480);
    const double square = meanSquareAt (-20.0) / 2.0; // one channel of an equal stereo pair

    for (int block = 0; block < 40; ++block)
    {
        EXPECT_EQ (meter.loudness(), noLoudness) << block;

        for (int i = 0; i < 480; ++i)
            EXPECT_EQ (meter.add (square), i == 479);
    }

    EXPECT_NEAR (meter.loudness(), -20.0, 1e-9);
    meter.clear();
    EXPECT_EQ (meter.loudness(), noLoudness);
}
