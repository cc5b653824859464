// The main road on one machine: the "orvo" bundle in one host process streams a file over loopback
// to the receiver's processor in another (orvo-receive), which writes what it played.

#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToneFit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvid::test;
using korvid::ControlDatagram;
using korvid::DatagramKind;

namespace
{
struct ReceiverRoadTest : ::testing::Test
{
    IsolatedSettings isolated;
    TempFolder work;

    /** The sender bundle streaming in real time from port on, once something listens. */
    static std::unique_ptr<juce::ChildProcess> startSender (int port, const juce::StringArray& args)
    {
        juce::StringArray command { hostExecutable().getFullPathName(), "--plugin", senderBundle().getFullPathName(),
                                    "--realtime" };
        command.addArray (args);
        const ScopedEnvironmentVariable given ("KORVID_PORT", juce::String (port).toRawUTF8());
        const ScopedEnvironmentVariable network ("KORVID_NO_NETWORK", nullptr), tone ("KORVID_TONE", nullptr);
        return startProcess (command);
    }

    /** Waits until the sender answers a subscription, then leaves it. */
    static bool senderIsUp (int port)
    {
        LoopbackPeer probe;

        for (int i = 0; i < 100; ++i)
        {
            probe.send (port, ControlDatagram::subscribe());

            if (probe.receiveKind (DatagramKind::audio, 100))
            {
                probe.send (port, ControlDatagram::unsubscribe());
                return true;
            }
        }

        return false;
    }

    static ProcessResult receive (int port, double rate, const juce::File& out, double seconds = 3.0)
    {
        return runProcess ({ receiveExecutable().getFullPathName(), "--host", "127.0.0.1", "--port", juce::String (port),
                             "--seconds", juce::String (seconds), "--latency", "250", "--rate", juce::String (rate),
                             "--output", out.getFullPathName() });
    }

    static int firstSound (const juce::AudioBuffer<float>& audio)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (audio.getSample (0, i) != 0.0f)
                return i;

        return -1;
    }
};
}

TEST_F (ReceiverRoadTest, AFileArrivesBitForBitAtEqualRates)
{
    const auto input = noise (2, 48000 * 9);
    const auto in = work / "in.wav", out = work / "out.wav";
    writeWav (in, input, 48000.0);
    isolated.signIn();

    const int port = freeUdpPort();
    auto sender = startSender (port, { "--rate", "48000", "--input", in.getFullPathName() });
    ASSERT_NE (sender, nullptr);
    ASSERT_TRUE (senderIsUp (port));

    const auto received = receive (port, 48000.0, out);
    ASSERT_EQ (received.exitCode, 0) << received.output;
    EXPECT_TRUE (received.output.contains ("delay from arrival to output")) << received.output;
    EXPECT_TRUE (received.output.contains ("lost 0 frames")) << received.output;
    EXPECT_TRUE (received.output.contains ("underruns 0 frames")) << received.output;
    sender->kill(); // it has played its part

    // From its first sound on, the output is the input from some frame on, sample for sample.
    const auto output = readWav (out);
    ASSERT_EQ (output.getNumChannels(), 2);
    const int start = firstSound (output);
    ASSERT_GE (start, 0);

    int offset = -1;

    for (int i = 0; i < input.getNumSamples() && offset < 0; ++i)
        if (input.getSample (0, i) == output.getSample (0, start) && input.getSample (1, i) == output.getSample (1, start))
            offset = i;

    ASSERT_GE (offset, 0) << "the first sound is nowhere in the file";
    const int frames = output.getNumSamples() - start;
    ASSERT_LE (offset + frames, input.getNumSamples());
    EXPECT_GE (frames, 48000 * 2) << "at least two seconds played";

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (output.getReadPointer (c, start), input.getReadPointer (c, offset), sizeof (float) * (size_t) frames), 0)
            << "channel " << c;
}

TEST_F (ReceiverRoadTest, AcrossRatesItArrivesWithinTheConvertersAccuracy)
{
    isolated.signIn();
    const int port = freeUdpPort();
    constexpr double hz = 997.0;
    auto sender = startSender (port, { "--rate", "44100", "--signal", "sine:997:0.5", "--seconds", "9" });
    ASSERT_NE (sender, nullptr);
    ASSERT_TRUE (senderIsUp (port));

    const auto out = work / "converted.wav";
    const auto received = receive (port, 48000.0, out);
    ASSERT_EQ (received.exitCode, 0) << received.output;
    EXPECT_TRUE (received.output.contains ("stream 44100 Hz")) << received.output;
    sender->kill(); // it has played its part

    // One second, a little after the sound begins: the 997 Hz sine at 48 kHz and little else.
    const auto output = readWav (out);
    const int start = firstSound (output) + 4800;
    ASSERT_GE (start, 4800);
    ASSERT_LE (start + 48000, output.getNumSamples());

    const auto fit = fitTone (output.getReadPointer (0, start), 48000, 48000.0, hz);
    EXPECT_NEAR (fit.amplitude, 0.5, 0.005) << "the level arrives";
    EXPECT_LT (fit.residualDb, -100.0) << "error beside the tone, in dB";

    for (int i = start; i < output.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << "both channels alike";
}
