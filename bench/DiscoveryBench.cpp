// How long a sender takes to be found on the LAN and to be gone from the list once it stops,
// seen by our browser and by Avahi's avahi-browse -rp, both started at the same moment in a peer's
// network namespace across a veth link; 20 rounds, the medians and their ratio (ours / Avahi's).
//   listed   the advertiser's start to the sender listed (ours) or resolved ("=" line, Avahi)
//   gone     the advertiser's stop (its goodbye) to the sender gone from the list ("-" line)
// Avahi hears the announcement and the goodbye sent to the group; our browser asks every 5 s from
// an ephemeral port and drops a sender no answer refreshed for three rounds.

#include "receiver/ServiceBrowser.h"
#include "transport/ServiceAdvertiser.h"

#include "tests/support/NetworkNamespaces.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
using namespace korvid;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 20;

double msSince (Clock::time_point t)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t).count();
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2.0;
}

/** Counts the lines of a running avahi-browse that start with prefix. */
int linesStartingWith (const juce::File& log, const char* prefix)
{
    int n = 0;

    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        if (line.startsWith (prefix))
            ++n;

    return n;
}

void discovery (benchmark::State& state)
{
    test::PrivateNetwork network;
    test::PeerNamespace peer ("192.0.2.1/24", "192.0.2.2/24");
    test::AvahiDaemon avahi (&peer, peer.getPeerInterface(), "peerhost");
    test::TempFolder work;

    if (! network.isReady() || ! peer.isReady() || ! avahi.isReady())
    {
        state.SkipWithError ("no namespaces or no Avahi (run it through scripts/bench, as root or not)");
        return;
    }

    std::vector<double> oursListed, avahiListed, oursGone, avahiGone;

    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            const auto log = work / ("browse-" + juce::String (round) + ".txt");
            ServiceBrowser browser;
            bool started = false;
            auto browse = avahi.startInto ({ "avahi-browse", "-rp", "_korvid._udp" }, log);
            peer.call ([&] { started = browser.start(); });

            if (browse == nullptr || ! started)
            {
                state.SkipWithError ("the browsers did not start");
                return;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (300)); // both are asking by now

            ServiceAdvertiser advertiser;
            const auto start = Clock::now();
            advertiser.start ("bench room", 47000, 48000.0);
            double ours = -1.0, theirs = -1.0;

            while ((ours < 0.0 || theirs < 0.0) && msSince (start) < 30000.0)
            {
                if (ours < 0.0 && ! browser.getServices().empty())
                    ours = msSince (start);

                if (theirs < 0.0 && linesStartingWith (log, "=;") > 0)
                    theirs = msSince (start);

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            oursListed.push_back (ours);
            avahiListed.push_back (theirs);

            const auto stop = Clock::now();
            advertiser.stop();
            ours = theirs = -1.0;

            while ((ours < 0.0 || theirs < 0.0) && msSince (stop) < 30000.0)
            {
                if (ours < 0.0 && browser.getServices().empty())
                    ours = msSince (stop);

                if (theirs < 0.0 && linesStartingWith (log, "-;") > 0)
                    theirs = msSince (stop);

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            oursGone.push_back (ours);
            avahiGone.push_back (theirs);
            browser.stop();
            browse->kill();
        }
    }

    const auto listed = median (oursListed), listedPeer = median (avahiListed);
    const auto gone = median (oursGone), gonePeer = median (avahiGone);
    state.counters["listed_ms"] = listed;
    state.counters["avahi_listed_ms"] = listedPeer;
    state.counters["listed_ratio"] = listedPeer > 0.0 ? listed / listedPeer : 0.0;
    state.counters["gone_ms"] = gone;
    state.counters["avahi_gone_ms"] = gonePeer;
    state.counters["gone_ratio"] = gonePeer > 0.0 ? gone / gonePeer : 0.0;
}
} // namespace

BENCHMARK (discovery)->Iterations (1)->Unit (benchmark::kMillisecond);
