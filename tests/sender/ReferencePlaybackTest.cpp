// A/B listening inside process: the crossfade and the gains sample for sample, the host's audio
// left exactly as it came while recording, rendering or hearing nothing of the reference, and what
// ends listening.

#include "EngineTestSupport.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvid;
using namespace korvid::test;

namespace
{
constexpr double rate = 48000.0;
// At 48 kHz this gives 960 output samples for the trim's ramp, the divisor of the straight line
// expected below.
constexpr int rampSamples = 960; // floor (48000 × 0.02)

/** A reference whose every sample says where it is: left i / 2^20, right the negative. */
juce::AudioBuffer<float> positions (int frames)
{
    // Dividing by 2^20 only shifts the exponent, so positions up to 192000 frames are exact in a
    // float and stay below 0.19. A sample in the output therefore tells which frame was played.
    juce::AudioBuffer<float> audio (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        audio.setSample (0, i, (float) i / 1048576.0f);
        audio.setSample (1, i, -(float) i / 1048576.0f);
    }

    return audio;
}

juce::AudioBuffer<float> constant (float left, float right, int frames)
{
    juce::AudioBuffer<float> audio (2, frames);
    juce::FloatVectorOperations::fill (audio.getWritePointer (0), left, frames);
    juce::FloatVectorOperations::fill (audio.getWritePointer (1), right, frames);
    return audio;
}

// Compares bytes, not values, because == would take 0.0f and -0.0f as equal and miss a sign lost
// to arithmetic.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return a.getNumSamples() == b.getNumSamples();
}

float gainOfDb (double db)
{
    return (float) std::pow (10.0, db / 20.0);
}

struct ReferencePlaybackTest : EngineTest
{
    const juce::AudioBuffer<float> program = noise (2, (int) rate, 7);

    void SetUp() override
    {
        // Both files ignore the rate asked for and give fixed frame counts: four seconds, and 4800
        // frames or 0.1 s, at 48 kHz.
        files.files["positions.wav"] = [] (double) { return positions ((int) rate * 4); };
        files.files["short.wav"] = [] (double) { return positions (4800); };
        EngineTest::SetUp();
        load (0, "positions.wav");
    }

    /** Plays until listening is on and the crossfade has reached the reference. */
    void listenFully()
    {
        // A block has to play first, since toggleListen() refuses while the host is stopped. The
        // second block outlasts the 256-sample crossfade, so the next one hears the reference
        // alone. A call moves the timeline on by 960 samples and must start with listening off, as
        // it toggles.
        transport.play (constant (0.0f, 0.0f, 480));
        ASSERT_TRUE (engine.toggleListen());
        transport.play (constant (0.0f, 0.0f, 480));
    }
};
}

TEST_F (ReferencePlaybackTest, TheCrossfadeMovesOneStepOf256thsPerSample)
{
    ASSERT_TRUE (sameBits (transport.play (constant (0.1f, 0.2f, 480)), constant (0.1f, 0.2f, 480)))
        << "not listening: untouched";
    ASSERT_TRUE (engine.toggleListen());

    const auto in = constant (0.1f, 0.2f, 960);
    const auto out = transport.play (in);
    float c = 0.0f;

    for (int i = 0; i < 960; ++i)
    {
        // The step comes before the mix: sample 0 is already 1/256 reference, and sample 255 is
        // the first that is all reference.
        c = std::min (c + 1.0f / 256.0f, 1.0f);
        const auto h = 480 + i; // the free-running reference plays from where play started
        const float rL = (float) h / 1048576.0f, rR = -rL;
        ASSERT_FLOAT_EQ (out.getSample (0, i), 0.1f * (1.0f - c) + rL * c) << "sample " << i;
        ASSERT_FLOAT_EQ (out.getSample (1, i), 0.2f * (1.0f - c) + rR * c) << "sample " << i;
    }

    EXPECT_TRUE (engine.getSnapshot().listenEngaged);

    // And back to the output, by the same steps.
    ASSERT_TRUE (engine.toggleListen());
    const auto back = transport.play (in);

    // The fade ends at sample 255, so 300 samples cover it and 44 after it, where c is 0 and the
    // host's 0.1f must return unrounded.
    for (int i = 0; i < 300; ++i)
    {
        c = std::max (1.0f - (float) (i + 1) / 256.0f, 0.0f);
        const float rL = (float) (1440 + i) / 1048576.0f;
        ASSERT_FLOAT_EQ (back.getSample (0, i), 0.1f * (1.0f - c) + rL * c) << "sample " << i;
    }

    EXPECT_EQ (back.getSample (0, 299), 0.1f) << "the output again, exactly";
}

TEST_F (ReferencePlaybackTest, TheOutputTrimRampsAndTheReferenceTrimWaitsForTheNextBlock)
{
    transport.play (constant (0.5f, 0.5f, 480));
    engine.setOutputTrimDb (-6.0);
    // 1440 samples hold the whole 960-sample ramp and 480 at the target. At sample 479, half way,
    // the gain is 1 - 0.499 / 2, about 0.751, so 0.5 comes out as 0.375.
    const auto out = transport.play (constant (0.5f, 0.5f, 1440));
    const float target = gainOfDb (-6.0);

    // A straight line over 20 ms; the smoother adds its step in float, so the line drifts a little.
    for (const int i : { 0, 1, 479, 480, 958 })
        EXPECT_NEAR (out.getSample (0, i), 0.5f * (1.0f + (target - 1.0f) * (float) (i + 1) / rampSamples), 3e-5f)
            << "sample " << i;

    for (const int i : { 959, 1000, 1439 })
        EXPECT_NEAR (out.getSample (0, i), 0.5f * target, 1e-6f) << "sample " << i;

    // The reference trim holds for whole blocks.
    listenFully();
    const auto before = transport.play (constant (0.0f, 0.0f, 480));
    engine.setReferenceTrimDb (-12.0);
    const auto after = transport.play (constant (0.0f, 0.0f, 480));
    // transport.time already stands past the block, so its first frame is 480 back. The host sends
    // silence here, and the -6 dB output trim must leave no mark on the reference.
    const auto head = transport.time - 480;
    EXPECT_FLOAT_EQ (before.getSample (0, 479), (float) (head - 1) / 1048576.0f);
    // The new trim, a gain of about 0.251, holds from sample 0 with no ramp.
    EXPECT_FLOAT_EQ (after.getSample (0, 0), (float) head / 1048576.0f * gainOfDb (-12.0));
    EXPECT_FLOAT_EQ (after.getSample (0, 479), (float) (head + 479) / 1048576.0f * gainOfDb (-12.0));
}

TEST_F (ReferencePlaybackTest, RecordingAndRenderingPassTheHostsAudioBitForBitWhileListening)
{
    // Negative zeros would come out positive from any arithmetic.
    auto recorded = program;

    for (int i = 0; i < recorded.getNumSamples(); i += 100)
        recorded.setSample (i % 2, i, -0.0f);

    for (const bool offline : { false, true })
    {
        // None of the three gains is 1, so a block that went through the mix would differ from
        // what came in.
        engine.setOutputTrimDb (-10.0);
        engine.setReferenceTrimDb (-3.0);
        ReferenceEngineProbe::setReferenceGain (engine, 0, 2.0f);
        listenFully();

        (offline ? transport.offline : transport.recording) = true;
        EXPECT_TRUE (sameBits (transport.play (recorded), recorded)) << (offline ? "offline" : "recording");
        const auto snapshot = engine.getSnapshot();
        EXPECT_TRUE (snapshot.bypass);
        EXPECT_TRUE (snapshot.listening) << "listening waits for the recording to end";

        // Afterwards the reference fades in again.
        (offline ? transport.offline : transport.recording) = false;
        // The reference moved on with the timeline during the bypass, so it returns at the current
        // frame, not where the bypass began. The fade starts over at 1/256: in the first pass
        // sample 0 is 48960 / 1048576 × 2 × 0.708 / 256.
        const auto out = transport.play (constant (0.0f, 0.0f, 480));
        const float r0 = (float) (transport.time - 480) / 1048576.0f;
        EXPECT_FLOAT_EQ (out.getSample (0, 0), r0 * 2.0f * gainOfDb (-3.0) / 256.0f);
        EXPECT_FALSE (engine.getSnapshot().bypass);

        // Listening has to be off before the second pass, or its listenFully() would switch it
        // off.
        engine.toggleListen();
        engine.setOutputTrimDb (0.0);
        transport.play (constant (0.0f, 0.0f, 2400)); // the trim returns to 0 dB
    }
}

TEST_F (ReferencePlaybackTest, ASyncedReferenceIsNotPlayedWithoutHostTime)
{
    ReferenceEngineProbe::lockToHost (engine, 0, 1000);
    transport.play (constant (0.0f, 0.0f, 480));
    ASSERT_TRUE (engine.toggleListen());

    // The locked slot plays the host position plus 1000. Without a host time that sum has no
    // value, so the block must pass through although listening is on.
    transport.hasTime = false;
    EXPECT_TRUE (sameBits (transport.play (program), program));

    transport.hasTime = true;
    transport.time = 48000;
    const auto out = transport.play (constant (0.0f, 0.0f, 960));
    // Checked at the last sample because the fade takes up the start of the block. Host sample
    // 48959 plus 1000 is frame 49959.
    EXPECT_FLOAT_EQ (out.getSample (0, 959), (float) (1000 + 48000 + 959) / 1048576.0f)
        << "with a time, it plays at its offset";
}

TEST_F (ReferencePlaybackTest, PastTheEndTheReferenceIsSilence)
{
    load (1, "short.wav"); // 4800 samples
    engine.selectSlot (1);
    listenFully();
    const auto out = transport.play (program);

    // listenFully() used 960 of the 4800 frames, so the reference runs out at sample 3840. From
    // there the host's noise must not come back.
    for (int i = 4800 - 960; i < program.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << "sample " << i;

    EXPECT_TRUE (engine.getSnapshot().listenEngaged);
    EXPECT_DOUBLE_EQ (engine.getSnapshot().slots[1].positionSeconds, 0.1) << "held at the end";
}

TEST_F (ReferencePlaybackTest, ASeekDuringPlayContinuesFromThere)
{
    listenFully();
    // The seek takes a fraction of the length: 0.5 of 192000 frames is 96000, heard in full from
    // the first sample of the next block.
    ASSERT_TRUE (engine.seekSlot (0, 0.5));
    const auto out = transport.play (constant (0.0f, 0.0f, 480));
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 96000.0f / 1048576.0f);
    EXPECT_FLOAT_EQ (out.getSample (1, 479), -96479.0f / 1048576.0f);
}

TEST_F (ReferencePlaybackTest, StoppingOrEmptyingTheSlotEndsListening)
{
    listenFully();
    transport.stop();
    EXPECT_FALSE (engine.getSnapshot().listening) << "the first block that does not play";

    listenFully();
    transport.play (program);
    clock.advance (301.0);
    // No block arrives to notice the gap, so poll() has to.
    engine.poll();
    EXPECT_FALSE (engine.getSnapshot().listening) << "a host that stopped calling process";

    listenFully();
    engine.selectSlot (2);
    EXPECT_FALSE (engine.getSnapshot().listening) << "an empty slot selected";

    engine.selectSlot (0);
    listenFully();
    engine.clearSlot (0);
    EXPECT_FALSE (engine.getSnapshot().listening) << "the selected slot emptied";
    EXPECT_FALSE (engine.toggleListen());
}

TEST_F (ReferencePlaybackTest, AMonoBusGetsTheRightResultInItsOneChannel)
{
    // One buffer passed as both channels: both host samples are read before either is written.
    transport.monoBus = true;
    transport.play (constant (0.0f, 0.0f, 480));
    ASSERT_TRUE (engine.toggleListen());
    const auto out = transport.play (program);
    float c = 0.0f;

    for (int i = 0; i < program.getNumSamples(); ++i)
    {
        c = std::min (c + 1.0f / 256.0f, 1.0f);
        // Only the right reference, the negative one, may show in the shared channel; frame 480 is
        // where the silent block left it.
        const float o = program.getSample (0, i), rR = -(float) (480 + i) / 1048576.0f;
        ASSERT_FLOAT_EQ (out.getSample (0, i), o * (1.0f - c) + rR * c) << "sample " << i;
    }
}

TEST_F (ReferencePlaybackTest, ListeningNeedsAPlayingHostAndAPlayableSlot)
{
    EXPECT_FALSE (engine.toggleListen()) << "stopped";
    EXPECT_FALSE (engine.getSnapshot().listening);
    transport.stop();
    EXPECT_FALSE (engine.toggleListen());

    transport.play (program);
    engine.selectSlot (1);
    EXPECT_FALSE (engine.toggleListen()) << "nothing loaded";
    engine.selectSlot (0);
    // The return value tells whether the toggle was accepted, not the state it led to: switching
    // off returns true as well.
    EXPECT_TRUE (engine.toggleListen());
    EXPECT_TRUE (engine.getSnapshot().listening);
    EXPECT_TRUE (engine.toggleListen()) << "off again";
    EXPECT_FALSE (engine.getSnapshot().listening);
}
