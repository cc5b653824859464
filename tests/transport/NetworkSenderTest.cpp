// The network sender on its own thread, with real sockets on loopback.

#include "transport/NetworkSender.h"

#include "tests/support/FakeNameLookup.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/QueuedProgram.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvid;
using korvid::test::FakeNameLookups;
using korvid::test::LoopbackPeer;
using korvid::test::QueuedProgram;

namespace
{
/** A packet whose samples all carry its number. */
std::vector<float> numbered (int packet)
{
    return std::vector<float> (256, (float) packet);
}

struct NetworkSenderTest : ::testing::Test
{
    FakeNameLookups lookups;
    QueuedProgram source;
    NetworkSender sender { steadyClock(), lookups.starter() };
    LoopbackPeer listener;

    void SetUp() override
    {
        ASSERT_TRUE (sender.bindToPort (0));
        sender.setSource (&source);
        sender.start();
        ASSERT_TRUE (listener.send (sender.getBoundPort(), ControlDatagram::subscribe()));
    }

    /** Pushes packets first..last, a few at a time as a host would, and checks that all arrive in
        order. */
    void expectStreamed (int first, int last)
    {
        for (int p = first; p <= last; ++p)
        {
            if ((p - first) % 8 == 0)
                for (int q = p; q < p + 8 && q <= last; ++q)
                    source.push (numbered (q));

            const auto d = listener.receiveKind (DatagramKind::audio, 2000);
            ASSERT_TRUE (d.has_value()) << "packet " << p;
            const auto header = StreamPacketHeader::read (d->data(), d->size());
            EXPECT_EQ (header->sequence, (std::uint32_t) p);
            float sample = 0.0f;
            std::memcpy (&sample, d->data() + d->size() - sizeof (float), sizeof (float));
            ASSERT_EQ (sample, (float) p);
        }
    }

    /** Waits until the sender has taken the subscription: it drains the program meanwhile. */
    void waitForSubscription()
    {
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            source.push (numbered (-1));

            if (listener.receiveKind (DatagramKind::audio, 10))
            {
                listener.drain();
                return;
            }
        }

        FAIL() << "never subscribed";
    }
};
}

TEST_F (NetworkSenderTest, StreamsOnItsOwnThreadUntilStopped)
{
    EXPECT_EQ (sender.getThreadName(), "Calvane Sender");
    EXPECT_TRUE (sender.isThreadRunning());
    waitForSubscription();

    // The sequence continues from the packets that found the listener subscribed.
    source.push (numbered (0));
    const auto first = listener.receiveKind (DatagramKind::audio, 2000);
    ASSERT_TRUE (first.has_value());
    const auto start = (int) StreamPacketHeader::read (first->data(), first->size())->sequence + 1;
    expectStreamed (start, start + 500);

    sender.stop();
    EXPECT_FALSE (sender.isThreadRunning());
}

TEST_F (NetworkSenderTest, ANameServerThatNeverAnswersStallsNoListener)
{
    waitForSubscription();
    lookups.answering = false;
    sender.setRelay ("dead.example", 4242, "hlvry-abcdefgh");

    source.push (numbered (0));
    const auto first = listener.receiveKind (DatagramKind::audio, 2000);
    ASSERT_TRUE (first.has_value());
    const auto start = (int) StreamPacketHeader::read (first->data(), first->size())->sequence + 1;
    expectStreamed (start, start + 300);
}
