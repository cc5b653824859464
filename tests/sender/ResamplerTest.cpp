// The offline resampler: its lengths, the copy at one rate, a python3 transcription of the
// windowed-sinc formula as the independent reference, and how clean a converted sine comes out.

#include "sender/references/Resampler.h"

#include "tests/support/TestSupport.h"
#include "tests/support/ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace korvid;
using namespace korvid::test;

namespace
{
const std::atomic<bool> notCancelled { false };

// The fixed seed repeats the signal from run to run, and the channels are drawn one after another,
// so they differ.
juce::AudioBuffer<float> randomSignal (int channels, int frames, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-0.5f, 0.5f);
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, value (random));

    return audio;
}

/** What the python3 transcription makes of one channel. */
std::vector<float> transcription (const float* samples, int frames, int from, int to)
{
    TempFolder folder;
    const auto in = folder / "in.raw", out = folder / "out.raw";
    // The file holds bare floats with no header, so the script takes the rates from its arguments.
    in.replaceWithData (samples, (size_t) frames * sizeof (float));
    const auto result = runProcess ({ "python3", ORVO_REFERENCE_AUDIO_SCRIPT, "resample", in.getFullPathName(),
                                      out.getFullPathName(), juce::String (from), juce::String (to) });
    // EXPECT and not ASSERT, which cannot stand in a function that returns a value. If no output
    // was written, the vector is empty and the caller's length check stops the test.
    EXPECT_EQ (result.exitCode, 0) << result.output;

    juce::MemoryBlock data;
    out.loadFileAsData (data);
    const auto* values = static_cast<const float*> (data.getData());
    return std::vector<float> (values, values + data.getSize() / sizeof (float));
}
}

TEST (ResamplerTest, LengthsAreTheExactFloorOfTheRatio)
{
    // floor (L / (48000 / 44100)) in double gives 440 for 480; the exact floor is 441.
    EXPECT_EQ (convertedLength (480, 48000.0, 44100.0), 441);

    const struct
    {
        int from, to;
    } pairs[] = { { 48000, 44100 }, { 44100, 48000 }, { 192000, 44100 }, { 44100, 96000 }, { 96000, 48000 } };

    // The expected value is exact because it stays in 64-bit integers: 299999 × 96000 is about
    // 2.9e10, past what 32 bits hold.
    for (const auto& p : pairs)
        for (std::int64_t length = 0; length < 300000; ++length)
            ASSERT_EQ (convertedLength (length, p.from, p.to), length * p.to / p.from)
                << length << " frames from " << p.from << " to " << p.to;

    // A rate of zero or below gives no frames instead of a division by zero or a negative length.
    EXPECT_EQ (convertedLength (1000, 0.0, 48000.0), 0);
    EXPECT_EQ (convertedLength (1000, 48000.0, -1.0), 0);

    for (const auto& p : pairs)
    {
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (resampleBuffer (randomSignal (2, 4800, 3), p.from, p.to, out, notCancelled));
        // From 192000 to 44100 the 4800 frames make 1102.5, so 1102 must come out: the buffer is
        // cut to the same floor as convertedLength().
        EXPECT_EQ (out.getNumSamples(), 4800 * p.to / p.from) << p.from << " to " << p.to;
        EXPECT_EQ (out.getNumChannels(), 2);
    }
}

TEST (ResamplerTest, OneRateCopiesBitForBitAndNothingGivesNothing)
{
    const auto source = randomSignal (3, 10007, 5);
    juce::AudioBuffer<float> out;

    // Doubles near 48000 lie about 7e-12 apart, so the second rate truly differs from the first; a
    // difference this small must still give a plain copy.
    for (const double to : { 48000.0, 48000.0 + 1e-10 })
    {
        ASSERT_TRUE (resampleBuffer (source, 48000.0, to, out, notCancelled));
        ASSERT_EQ (out.getNumChannels(), 3);
        ASSERT_EQ (out.getNumSamples(), source.getNumSamples());

        for (int c = 0; c < 3; ++c)
            EXPECT_EQ (std::memcmp (out.getReadPointer (c), source.getReadPointer (c), sizeof (float) * 10007), 0);
    }

    // Nothing to convert is a success with an empty result: the call returns true, keeps the
    // source's channel count and drops what the reused buffer held, at first three channels of
    // 10007 frames.
    const struct
    {
        double from, to;
        int frames;
    } nothing[] = { { 0.0, 48000.0, 100 }, { 44100.0, -48000.0, 100 }, { 44100.0, 48000.0, 0 } };

    for (const auto& n : nothing)
    {
        ASSERT_TRUE (resampleBuffer (randomSignal (2, n.frames, 1), n.from, n.to, out, notCancelled));
        EXPECT_EQ (out.getNumChannels(), 2);
        EXPECT_EQ (out.getNumSamples(), 0);
    }
}

TEST (ResamplerTest, AgreesWithATranscriptionOfTheFormula)
{
    const auto source = randomSignal (2, 2000, 11);
    const struct
    {
        int from, to;
    } pairs[] = { { 44100, 48000 }, { 48000, 44100 } };

    for (const auto& p : pairs)
    {
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (resampleBuffer (source, p.from, p.to, out, notCancelled));

        for (int c = 0; c < 2; ++c)
        {
            const auto expected = transcription (source.getReadPointer (c), source.getNumSamples(), p.from, p.to);
            // 2000 frames make 2176 and 1837. The check has to come before the loop, which indexes
            // both results by the same i.
            ASSERT_EQ ((int) expected.size(), out.getNumSamples());
            float worst = 0.0f;

            for (int i = 0; i < out.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (out.getSample (c, i) - expected[(size_t) i]));

            EXPECT_LT (worst, 1e-6f) << p.from << " to " << p.to << ", channel " << c;
        }
    }
}

TEST (ResamplerTest, ASineComesOutCleanAwayFromTheEnds)
{
    const double from = 44100.0, to = 48000.0, hz = 1000.0;
    // Two seconds, so that a whole one can be measured with half a second left at either side:
    // output samples 24000 to 71999 of 96000, which hold 1000 full cycles.
    juce::AudioBuffer<float> source (1, (int) (from * 2.0));

    for (int i = 0; i < source.getNumSamples(); ++i)
        source.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / from)));

    juce::AudioBuffer<float> out;
    ASSERT_TRUE (resampleBuffer (source, from, to, out, notCancelled));

    // The kernel reaches about 25 samples either way; a second from the middle is far from both ends.
    const auto fit = fitTone (out.getReadPointer (0, (int) (to * 0.5)), (size_t) to, to, hz);
    EXPECT_NEAR (fit.amplitude, 0.5, 0.0005);
    EXPECT_LT (fit.residualDb, -95.0);
}

TEST (ResamplerTest, ACancelStopsTheConversion)
{
    // Set before the call, so the outcome does not hang on timing.
    const std::atomic<bool> cancelled { true };
    juce::AudioBuffer<float> out;
    EXPECT_FALSE (resampleBuffer (randomSignal (2, 1000, 2), 44100.0, 48000.0, out, cancelled));
    // At equal rates the flag is not obeyed, so true does not prove that nobody cancelled.
    EXPECT_TRUE (resampleBuffer (randomSignal (2, 1000, 2), 48000.0, 48000.0, out, cancelled))
        << "a copy is not a conversion";
}
