// The sender processor advertises its studio over DNS-SD from its first prepare: heard by a peer on
// a veth link from this test's own network namespace, with the bound port, the rate of the latest
// prepare and the studio's name, renamed with the studio, and gone with the processor.

#include "sender/engine/KorvidProcessor.h"

#include "tests/support/MdnsPeer.h"
#include "tests/support/NetworkNamespaces.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using korvid::KorvidProcessor;
using korvid::test::ScopedEnvironmentVariable;

namespace
{
struct KorvidProcessorAdvertisingTest : ::testing::Test
{
    korvid::test::NamedHost named{ "mixroom" };
    korvid::test::PrivateNetwork network;
    korvid::test::PeerNamespace peer{ "192.0.2.1/24", "192.0.2.2/24" };
    korvid::test::MdnsPeer ears;
    korvid::test::IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    ScopedEnvironmentVariable network_{ "KORVID_NO_NETWORK", nullptr };

    void SetUp() override
    {
        ASSERT_TRUE (network.isReady());
        ASSERT_TRUE (peer.isReady());
        bool opened = false;
        peer.call ([&] { opened = ears.open (0xc0000202); });
        ASSERT_TRUE (opened);
    }

    juce::String heard (int timeoutMs = 3000)
    {
        const auto m = ears.fromGroup (timeoutMs);
        return m ? korvid::test::decodeWithDnspython ({ *m }).joinIntoString ("\n") : juce::String ("nothing");
    }
};
} // namespace

TEST_F (KorvidProcessorAdvertisingTest, TheStudioIsAnnouncedRenamedAndSaysGoodbye)
{
    auto p = std::make_unique<KorvidProcessor>();
    p->prepareToPlay (48000.0, 512);
    const juce::String port (p->getNetworkSender().getBoundPort());

    auto first = heard();
    EXPECT_TRUE (first.contains ("answer _korvid._udp.local. 60 IN PTR mixroom._korvid._udp.local.")) << first;
    EXPECT_TRUE (first.contains ("SRV 0 0 " + port + " mixroom.local.")) << first;
    EXPECT_TRUE (first.contains ("A 192.0.2.1")) << first;
    EXPECT_TRUE (first.contains ("\"sr=48000\"")) << first;

    p->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (heard().contains ("\"sr=44100\""));

    p->setStudioName ("  b side\n");
    EXPECT_TRUE (heard().contains ("answer _korvid._udp.local. 0 IN PTR mixroom._korvid._udp.local."));
    const auto renamed = heard();
    EXPECT_TRUE (renamed.contains ("60 IN PTR b\\032side._korvid._udp.local.")) << renamed;
    EXPECT_TRUE (renamed.contains ("\"sr=44100\"")) << renamed;
    EXPECT_TRUE (renamed.contains ("SRV 0 0 " + port + " mixroom.local.")) << renamed;

    p->setStudioName ("b side");
    EXPECT_EQ (heard (500), "nothing") << "the same name: no restart";

    // Longer than 40 characters: the first 40, trimmed (the 40th is a space).
    p->setStudioName ("the long room at the end of the big hal with bells");
    heard();
    const auto cut = heard();
    EXPECT_TRUE (
        cut.contains ("60 IN PTR the\\032long\\032room\\032at\\032the\\032end\\032of\\032the\\032big\\032hal._korvid"))
        << cut;

    p.reset();
    EXPECT_TRUE (heard().contains ("answer _korvid._udp.local. 0 IN PTR the\\032long"));
}

TEST_F (KorvidProcessorAdvertisingTest, WithoutTheNetworkNothingIsSent)
{
    ScopedEnvironmentVariable off ("KORVID_NO_NETWORK", "1");
    auto p = std::make_unique<KorvidProcessor>();
    p->prepareToPlay (48000.0, 512);
    p->setStudioName ("b side");
    p.reset();
    EXPECT_EQ (heard (1000), "nothing");
}
