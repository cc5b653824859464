// The DNS-SD threads meeting the threads that call them: the responder's while the rate changes
// and a peer keeps asking, the browser's while the list is read. Run under ThreadSanitizer too.

#include "receiver/ServiceBrowser.h"
#include "transport/ServiceAdvertiser.h"

#include "tests/support/MdnsPeer.h"
#include "tests/support/NetworkNamespaces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvid;
using namespace korvid::test;

TEST (DnsSdThreads, RatesQuestionsAndTheListMeetWithoutRaces)
{
    PrivateNetwork network;
    ASSERT_TRUE (network.isReady());
    PeerNamespace peer ("192.0.2.1/24", "192.0.2.2/24");
    ASSERT_TRUE (peer.isReady());

    ServiceAdvertiser advertiser;
    ASSERT_TRUE (advertiser.start ("mix room", 47000, 48000.0));

    ServiceBrowser browser;
    bool started = false;
    peer.call ([&] { started = browser.start(); });
    ASSERT_TRUE (started);

    std::atomic<bool> done{ false };
    MdnsPeer asker;
    std::thread questions (
        [&]
        {
            peer.call (
                [&]
                {
                    if (! asker.open (0xc0000202))
                        return;

                    while (! done)
                    {
                        asker.ask ("_korvid._udp.local.", dns::typeAny, true);
                        asker.direct (5);
                    }
                });
        });

    std::size_t seen = 0;

    for (int i = 0; i < 200; ++i)
    {
        advertiser.setSampleRate (i % 2 == 0 ? 44100.0 : 48000.0);
        seen = std::max (seen, browser.getServices().size());
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_TRUE (waitUntil ([&] { return browser.getServices().size() == 1; }, 3000));
    ASSERT_TRUE (advertiser.start ("b side", 47000, 48000.0)); // a restart while questions arrive
    done = true;
    questions.join();
    browser.stop();
    advertiser.stop();
}
