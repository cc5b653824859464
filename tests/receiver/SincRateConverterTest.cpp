// The receiver's rate conversion alone: what it does to tones at the rates streams and hosts run
// at, against the tones themselves; that blocks of any length make the samples one call makes; and
// that new rates start it afresh.

#include "receiver/SincRateConverter.h"

#include "tests/support/ToneFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using korvid::SincRateConverter;

namespace
{
constexpr int maxPush = 256;

/** A sine in stereo frames, the right sample the left's negation. */
std::vector<float> sineFrames (double hz, double rate, int frames, double amplitude = 0.5)
{
    std::vector<float> v ((std::size_t) frames * 2);

    for (int i = 0; i < frames; ++i)
    {
        const auto s = (float) (amplitude * std::sin (2.0 * 3.14159265358979323846 * hz * i / rate));
        v[(std::size_t) (2 * i)] = s;
        v[(std::size_t) (2 * i + 1)] = -s;
    }

    return v;
}

struct Converted
{
    std::vector<float> left, right;
};

/** outputs samples of frames converted, pulled in blocks of block; silence once frames run out. */
Converted convert (SincRateConverter& converter, const std::vector<float>& frames, int outputs, int block)
{
    Converted out { std::vector<float> ((std::size_t) outputs), std::vector<float> ((std::size_t) outputs) };
    std::vector<float> silence (2 * maxPush, 0.0f);
    std::size_t fed = 0;

    for (int start = 0; start < outputs; start += block)
    {
        const int n = std::min (block, outputs - start);

        for (int need; (need = converter.inputNeeded (n)) > 0;)
        {
            const int count = std::min (need, maxPush);
            const bool within = fed + 2 * (std::size_t) count <= frames.size();
            converter.push (within ? frames.data() + fed : silence.data(), count);
            fed += 2 * (std::size_t) count;
        }

        converter.pull (out.left.data() + start, out.right.data() + start, n);
    }

    return out;
}

Converted convertFresh (double from, double to, const std::vector<float>& frames, int outputs, int block)
{
    SincRateConverter converter;
    converter.prepare (block, maxPush);
    converter.setRates (from, to);
    return convert (converter, frames, outputs, block);
}

struct Rates
{
    double from, to;
};

const Rates tableRates[] = { { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 48000.0, 96000.0 },
                             { 96000.0, 44100.0 }, { 22050.0, 48000.0 } };
}

TEST (SincRateConverter, TonesComeOutWholeWithoutImages)
{
    for (const auto& rates : tableRates)
    {
        const double lower = std::min (rates.from, rates.to);
        const double high = lower >= 44100.0 ? 19000.0 : 0.4 * lower; // a tone near the top of both

        struct Tone
        {
            double hz;
            double mostResidualDb; // everything but the tone, against it
        };

        std::vector<Tone> tones { { 1000.0, -120.0 }, { high, -90.0 } };

        for (const double share : { 0.05, 0.2, 0.3, 0.4, 0.45 })
            tones.push_back ({ share * lower, 0.0 });

        for (const auto& tone : tones)
        {
            SCOPED_TRACE (std::to_string ((int) rates.from) + " Hz into " + std::to_string ((int) rates.to)
                          + " Hz, a tone of " + std::to_string ((int) tone.hz) + " Hz");

            // A second of it, a tenth of a second in.
            const auto input = sineFrames (tone.hz, rates.from, (int) (1.3 * rates.from));
            const int outputs = (int) (1.2 * rates.to);
            const auto out = convertFresh (rates.from, rates.to, input, outputs, 512);
            const auto skip = (std::size_t) (0.1 * rates.to);
            const auto fit = korvid::test::fitTone (out.left.data() + skip, (std::size_t) rates.to, rates.to, tone.hz);

            EXPECT_NEAR (20.0 * std::log10 (fit.amplitude / 0.5), 0.0, 0.1) << "the level";

            if (tone.mostResidualDb < 0.0)
            {
                EXPECT_LT (fit.residualDb, tone.mostResidualDb);
            }

        }
    }
}

TEST (SincRateConverter, BlocksOfAnyLengthMakeWhatOneCallMakes)
{
    for (const auto& rates : tableRates)
    {
        SCOPED_TRACE (std::to_string ((int) rates.from) + " Hz into " + std::to_string ((int) rates.to) + " Hz");
        const int outputs = (int) (2.0 * rates.to);
        const auto input = sineFrames (997.0, rates.from, (int) (2.1 * rates.from));
        const auto whole = convertFresh (rates.from, rates.to, input, outputs, outputs);

        for (const int block : { 1, 64, 512, 4097 })
        {
            const auto inBlocks = convertFresh (rates.from, rates.to, input, outputs, block);
            EXPECT_EQ (inBlocks.left, whole.left) << "blocks of " << block;
            EXPECT_EQ (inBlocks.right, whole.right) << "blocks of " << block;
        }
    }
}
