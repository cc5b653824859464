// The LAN road through the built bundle: the "orvo" bundle in the headless host, in this test's
// network namespace, advertises its studio; Avahi on a peer across a veth link resolves it, our
// browser lists it on this computer too, and orvo-receive on the peer plays it from its list.
// When the host quits, both lists drop it.

#include "receiver/ServiceBrowser.h"

#include "tests/support/NetworkNamespaces.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvid::test;

TEST (LanRoadTest, TheBundleIsFoundPlayedFromTheListAndDropped)
{
    NamedHost named ("mixroom");
    PrivateNetwork network;
    ASSERT_TRUE (network.isReady());
    PeerNamespace peer ("192.0.2.1/24", "192.0.2.2/24");
    ASSERT_TRUE (peer.isReady());
    AvahiDaemon avahi (&peer, peer.getPeerInterface(), "peerhost");
    ASSERT_TRUE (avahi.isReady()) << avahi.describe();

    IsolatedSettings isolated;
    isolated.signIn();
    TempFolder work;
    const auto input = work / "in.wav", output = work / "out.wav", log = work / "browse.txt";
    writeWav (input, noise (2, 48000 * 8), 48000.0);

    auto browse = avahi.startInto ({ "avahi-browse", "-rp", "_korvid._udp" }, log);
    ASSERT_NE (browse, nullptr);

    const ScopedEnvironmentVariable network_ ("KORVID_NO_NETWORK", nullptr), port ("KORVID_PORT", nullptr);
    auto host = startProcess ({ hostExecutable().getFullPathName(), "--plugin", senderBundle().getFullPathName(),
                                "--realtime", "--input", input.getFullPathName() });
    ASSERT_NE (host, nullptr);

    // Avahi on the peer resolves it with the address on the link and the stream's TXT.
    ASSERT_TRUE (waitUntil ([&] { return log.loadFileAsString().contains ("=;"); }, 10000)) << log.loadFileAsString();
    const auto resolved = log.loadFileAsString();
    EXPECT_TRUE (resolved.contains (";IPv4;mixroom;_korvid._udp;local;mixroom.local;192.0.2.1;")) << resolved;
    EXPECT_TRUE (resolved.contains ("\"sr=48000\"")) << resolved;

    // A browser on this computer lists it as well.
    korvid::ServiceBrowser here;
    ASSERT_TRUE (here.start());
    EXPECT_TRUE (waitUntil (
        [&]
        {
            const auto all = here.getServices();
            return all.size() == 1 && all[0].name == "mixroom" && all[0].host == "192.0.2.1" && all[0].port > 0;
        },
        3000));
    here.stop();

    // On the peer, the receiver finds it, plays it from the list, and sees it go.
    const auto received =
        runProcess (peer.inside ({ receiveExecutable().getFullPathName(), "--browse", "--studio", "mixroom",
                                   "--seconds", "27", "--output", output.getFullPathName() }),
                    60000);
    EXPECT_EQ (received.exitCode, 0) << received.output;
    EXPECT_TRUE (received.output.contains ("listed \"mixroom\" at 192.0.2.1:")) << received.output;
    EXPECT_TRUE (received.output.contains ("playing \"mixroom\"")) << received.output;
    EXPECT_TRUE (received.output.contains ("gone \"mixroom\"")) << received.output;
    EXPECT_TRUE (received.output.contains ("lost 0 frames")) << received.output;
    EXPECT_GT (readWav (output).getMagnitude (0, 0, 48000 * 8), 0.0f);

    EXPECT_TRUE (log.loadFileAsString().contains ("-;")) << "Avahi heard the goodbye";
    browse->kill();
}
