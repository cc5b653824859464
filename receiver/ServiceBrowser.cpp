/*
 * Runs the sender search on one thread that sends queries, reads the sockets and feeds each
 * datagram to the finder, which then pairs up the records. That thread alone uses the links, the
 * buffer and the finder's pending records while it runs, so they need no lock. Other threads see
 * results through getServices, which copies the finder's locked list.
 */
#include "ServiceBrowser.h"

#include "MdnsQuery.h"

#include "transport/DnsSdNames.h"

namespace korvid
{
ServiceBrowser::ServiceBrowser (const Clock& c) : clock (c), finder (c) {}

ServiceBrowser::~ServiceBrowser()
{
    stop();
}

bool ServiceBrowser::start()
{
    // Also needed because assigning to a std::thread that is still joinable terminates the
    // program.
    stop();

    for (const auto& interface : listInterfaceAddresses())
    {
        auto link = std::make_unique<Link>();
        link->interface = interface;

        if (link->socket.openForBrowser (interface.address))
            links.push_back (std::move (link));
    }

    if (links.empty())
        return false;

    quit = false;
    thread = std::thread ([this] { run(); });
    return true;
}

void ServiceBrowser::stop()
{
    if (thread.joinable())
    {
        quit = true;
        thread.join();
    }

    // Only after the join: run holds plain pointers to these sockets, and the finder's records
    // have no lock of their own.
    links.clear();
    finder.forgetRecords();
}

std::vector<ServiceEntry> ServiceBrowser::getServices() const
{
    std::vector<ServiceEntry> entries;

    for (const auto& s : finder.services())
        entries.push_back ({ juce::String::fromUTF8 (s.name.c_str()), juce::String (s.host), (int) s.port });

    return entries;
}

void ServiceBrowser::query()
{
    const MdnsQuestion question{ dnssd::serviceName, dns::typePtr };

    for (auto& link : links)
        sendMdnsQuery (link->socket, &question, 1, buffer, sizeof (buffer), 0);
}

void ServiceBrowser::run()
{
    constexpr int most = 64;
    MulticastSocket* waiting[most];
    bool readable[most];
    const int count = (int) std::min<std::size_t> (links.size(), most);

    // Each Link sits behind a unique_ptr, so these addresses hold for as long as links is left
    // alone, which is until stop.
    for (int i = 0; i < count; ++i)
        waiting[i] = &links[(std::size_t) i]->socket;

    query();
    double lastQueryMs = clock.nowMs();

    while (! quit)
    {
        if (clock.nowMs() - lastQueryMs >= ServiceFinder::queryIntervalMs)
        {
            query();
            lastQueryMs = clock.nowMs();
        }

        // The time limit lets the loop notice quit and send a due query on a silent network; stop
        // may therefore wait about 250 ms.
        if (MulticastSocket::waitForAny (waiting, count, waitMs, readable))
        {
            for (int i = 0; i < count; ++i)
            {
                UdpEndpoint from;
                const int n = readable[i] ? waiting[i]->receive (buffer, sizeof (buffer), from) : -1;

                if (n > 0)
                    finder.handleDatagram (buffer, (std::size_t) n, from, links[(std::size_t) i]->interface);
            }
        }

        // Runs after a timeout too, so that senders age out when nothing arrives.
        finder.reconcile();
    }
}
} // namespace korvid
