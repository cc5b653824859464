// Run by the ThreadSanitizer stage too: the three threads of a receiver at once. A sender on
// loopback streams audio (changing its rate now and then) and talkback, the audio thread plays,
// and the message thread connects, reconnects and disconnects all the while.

#include "receiver/ReceiverProcessor.h"

#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestPackets.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace korvid;
using korvid::test::audioPacket;
using korvid::test::LoopbackPeer;
using korvid::test::talkPacket;

TEST (ReceiverThreads, ConnectingAgainWhileItPlays)
{
    test::IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    isolated.signIn();

    ReceiverProcessor processor;
    processor.setPlayConfigDetails (0, 2, 44100.0, 256);
    processor.prepareToPlay (44100.0, 256);

    LoopbackPeer sender;
    const int senderPort = sender.port();
    std::atomic<bool> done { false }, finite { true };

    std::thread network ([&] {
        UdpEndpoint listener;
        bool subscribed = false;
        std::uint32_t sequence = 0;

        while (! done)
        {
            UdpEndpoint from;

            if (sender.receive (1, &from))
            {
                listener = from; // the newest connection's socket
                subscribed = true;
            }

            if (! subscribed)
                continue;

            const std::uint32_t rate = (sequence / 200) % 2 == 0 ? 48000 : 32000;
            sender.send (listener.port, audioPacket (std::vector<float> (256, 0.25f), rate, sequence++));

            if (sequence % 8 == 0)
                sender.send (listener.port, talkPacket (std::vector<float> (480, 0.1f), 48000));
        }
    });

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;

        while (! done)
        {
            processor.processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (block.getSample (c, i)))
                        finite = false;

            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 12; ++i)
    {
        processor.connectTo ("127.0.0.1", senderPort, "");
        juce::Thread::sleep (40);

        if (i % 3 == 2)
        {
            processor.disconnect();
            juce::Thread::sleep (10);
        }
    }

    done = true;
    network.join();
    audio.join();
    processor.disconnect();

    EXPECT_TRUE (finite.load());
}
