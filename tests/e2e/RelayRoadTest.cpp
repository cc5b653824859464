// The internet road on one machine: a sender goes live with a registered code against the running
// stand-in, the relay forwards its sealed packets, a receiver given only the code plays the stream
// through the WebSocket, a second joins over UDP with "JOIN", and stopping live ends the stream.

#include "platform/WebSocketClient.h"
#include "receiver/ReceiverEngine.h"
#include "sender/engine/KorvidProcessor.h"
#include "shared/ServiceHosts.h"
#include "tests/shared/AccountTestSupport.h"
#include "tests/support/LoopbackPeer.h"

#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
// At 48000 frames a second a block of 512 lasts about 10.7 ms, the pace at which Host feeds the
// sender.
constexpr double rate = 48000.0;
constexpr int block = 512;

struct InternetRoad : ::testing::Test
{
    IsolatedSettings isolated;
    // Both variables are members, so they are in place before the test body builds its sender and
    // starts the receivers.
    ScopedEnvironmentVariable network { "KORVID_NO_NETWORK", nullptr };
    ScopedEnvironmentVariable anyPort { "KORVID_PORT", nullptr };
    juce::ScopedJuceInitialiser_GUI juce;
    TempFolder work;

    void SetUp() override
    {
        clearRules (fixtureUrl());
        isolated.signIn (makeAccount (fixtureUrl(), uniqueEmail()));
    }

    /** Plays input through the sender in real time on a thread of its own, as a host's audio thread. */
    struct Host
    {
        // Only references are held, so the sender and the input must outlive the Host. The test
        // declares both before it, which destroys them after its thread has been joined.
        KorvidProcessor& sender;
        const juce::AudioBuffer<float>& input;
        std::atomic<bool> running { true };
        std::thread thread;

        Host (KorvidProcessor& s, const juce::AudioBuffer<float>& in) : sender (s), input (in)
        {
            // Started in the constructor's body, when the references and the running flag it reads
            // are already initialised.
            thread = std::thread ([this] {
                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;
                const auto started = std::chrono::steady_clock::now();

                // Whole blocks only: a remainder shorter than 512 frames is not played. The test's
                // 12 seconds are 576000 frames, exactly 1125 blocks.
                for (int start = 0; running && start + block <= input.getNumSamples(); start += block)
                {
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom (c, 0, input, c, start, block);

                    sender.processBlock (buffer, midi);
                    // Each deadline is counted from the start, not from the last wake-up, so small
                    // delays don't add up: block 1 ends at 10.67 ms, block 2 at 21.33 ms, and a
                    // late block shortens the next sleep.
                    std::this_thread::sleep_until (started + std::chrono::duration<double> ((start + block) / rate));
                }
            });
        }

        ~Host()
        {
            // Cleared before the join, or the destructor would wait until the whole input had
            // played.
            running = false;
            thread.join();
        }
    };

    std::unique_ptr<juce::ChildProcess> receive (const juce::String& host, int port, const juce::String& code,
                                                 const juce::File& out)
    {
        // Returns as soon as the process is started, so several receivers can run side by side;
        // the caller waits for them and must keep the pointer until then.
        return startProcess ({ receiveExecutable().getFullPathName(), "--host", host, "--port", juce::String (port),
                               "--code", code, "--seconds", "4", "--latency", "250", "--output", out.getFullPathName() });
    }

    /** The output, from its first sound on, is the input from some frame on, sample for sample. */
    static ::testing::AssertionResult playedTheInput (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input)
    {
        // Leading silence is skipped by looking for the first sample in channel 0 that is not
        // exactly zero; -1 means there was none.
        int start = -1;

        for (int i = 0; i < output.getNumSamples() && start < 0; ++i)
            if (output.getSample (0, i) != 0.0f)
                start = i;

        if (start < 0)
            return ::testing::AssertionFailure() << "nothing played";

        for (int offset = 0; offset < input.getNumSamples(); ++offset)
        {
            // Exact equality is meant, as the road should not change a single bit. The first input
            // frame that matches settles the result either way; later ones are not tried.
            if (input.getSample (0, offset) != output.getSample (0, start))
                continue;

            // The shorter remainder keeps memcmp inside both buffers: with 180000 frames left of
            // the output and 476000 of the input, 180000 are compared.
            const int frames = std::min (output.getNumSamples() - start, input.getNumSamples() - offset);

            // Without this minimum of 48000 frames a few matching samples would count as a
            // success.
            if (frames < (int) rate)
                return ::testing::AssertionFailure() << "under a second played";

            for (int c = 0; c < 2; ++c)
                if (std::memcmp (output.getReadPointer (c, start), input.getReadPointer (c, offset), sizeof (float) * (size_t) frames) != 0)
                    return ::testing::AssertionFailure() << "channel " << c << " differs from the input";

            return ::testing::AssertionSuccess() << frames << " frames";
        }

        return ::testing::AssertionFailure() << "the first sound is nowhere in the input";
    }

    static bool isSealedAudio (const std::vector<std::uint8_t>& packet)
    {
        const auto header = StreamPacketHeader::read (packet.data(), packet.size());
        // The header is tested first, so isSealed is not asked of a packet too short or malformed
        // to be read.
        return header && classifyDatagram (packet.data(), packet.size()) == DatagramKind::audio && header->isSealed();
    }
};
}

TEST_F (InternetRoad, AReceiverWithOnlyTheCodeHearsTheSenderThroughTheRelay)
{
    // Twelve seconds leave room for the receivers to start and play their four while the sender
    // still has input.
    const auto input = noise (2, (int) rate * 12);

    KorvidProcessor sender;
    sender.prepareToPlay (rate, block);
    ASSERT_TRUE (sender.isSignedIn());
    sender.startLive();
    ASSERT_TRUE (dispatchUntil ([&] { return sender.getLiveState() == KorvidProcessor::LiveState::live; }));
    // Read only once the state is live; the receivers and the watcher all depend on this code.
    const auto code = sender.getLiveCode();

    Host host (sender, input);

    // What travels the relay's leg, watched by a WebSocket client of its own.
    std::mutex lock;
    // Declared before the watcher, as is the lock, so both still exist while the watcher is being
    // destroyed. The callback fills it and the test reads it, each under the lock.
    std::vector<std::vector<std::uint8_t>> relayed;
    korvid::WebSocketClient watcher;
    watcher.onMessage = [&] (const std::uint8_t* d, std::size_t n) {
        const std::lock_guard<std::mutex> sl (lock);
        // Copies the bytes, so nothing here depends on the message's buffer after the callback
        // returns.
        relayed.emplace_back (d, d + n);
    };
    ASSERT_TRUE (watcher.connect (ReceiverEngine::relayAddressFor (ServiceHosts::apiHostName(), code).toStdString()));

    // A LAN listener of the sender itself, in the clear.
    LoopbackPeer lan;
    // Subscribed before the receivers start, so the sender has a local listener beside the relay;
    // the packet is looked at once they have finished.
    lan.send (sender.getNetworkSender().getBoundPort(), ControlDatagram::subscribe());

    const auto viaWebSocket = work / "ws.wav", viaJoin = work / "join.wav", wrong = work / "wrong.wav";
    const auto relayHost = ServiceHosts::apiHostName();
    // The first two differ only in host and output file: the service's name leads through the
    // WebSocket, the plain address through UDP. The third takes the first one's road with a code
    // that belongs to no stream here.
    auto a = receive (relayHost, 4242, code, viaWebSocket);
    auto b = receive ("127.0.0.1", 4242, code, viaJoin);
    auto c = receive (relayHost, 4242, "hlvry-wrongcode", wrong);
    ASSERT_TRUE (a != nullptr && b != nullptr && c != nullptr);

    // The exit codes and WAV files are read only after all three processes have ended, within 30
    // seconds.
    ASSERT_TRUE (dispatchUntil ([&] { return ! a->isRunning() && ! b->isRunning() && ! c->isRunning(); }, 30000));
    EXPECT_EQ (a->getExitCode(), 0u) << a->readAllProcessOutput();
    EXPECT_EQ (b->getExitCode(), 0u) << b->readAllProcessOutput();

    EXPECT_TRUE (playedTheInput (readWav (viaWebSocket), input)) << "through the WebSocket";
    EXPECT_TRUE (playedTheInput (readWav (viaJoin), input)) << "through UDP with JOIN";
    const auto silent = readWav (wrong);
    EXPECT_EQ (silent.getMagnitude (0, silent.getNumSamples()), 0.0f) << "a wrong code hears nothing";

    {
        const std::lock_guard<std::mutex> sl (lock);
        // Checked first because all_of is true for an empty list.
        ASSERT_FALSE (relayed.empty());
        EXPECT_TRUE (std::all_of (relayed.begin(), relayed.end(), isSealedAudio)) << "only sealed packets on the relay's leg";
    }

    const auto lanPacket = lan.receiveKind (DatagramKind::audio, 1000);
    ASSERT_TRUE (lanPacket.has_value());
    EXPECT_FALSE (StreamPacketHeader::read (lanPacket->data(), lanPacket->size())->isSealed()) << "the LAN hears it in the clear";

    // Stopping live ends the relay's stream at once.
    sender.stopLive();
    // Packets already under way get 300 ms to arrive and are then discarded, so what the next
    // second collects was sent on after the stop.
    dispatchFor (300);
    {
        const std::lock_guard<std::mutex> sl (lock);
        relayed.clear();
    }
    dispatchFor (1000);
    const std::lock_guard<std::mutex> sl (lock);
    EXPECT_TRUE (relayed.empty()) << relayed.size() << " packets after stopping";
}
