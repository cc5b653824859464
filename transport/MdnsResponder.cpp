/*
 * Runs one background thread that announces a stream on every opened interface socket and answers
 * the questions arriving there. start() fills in the service and sockets before launching the
 * thread, and stop() joins it before sending goodbyes and closing the sockets. The socket list is
 * therefore left alone while the thread runs. The mutex guards the service's text and the shared
 * reply buffer.
 */
#include "MdnsResponder.h"

#include "DnsSdNames.h"

#include "platform/HostName.h"

namespace korvid
{
MdnsResponder::~MdnsResponder()
{
    stop();
}

bool MdnsResponder::start (const std::string& name, int port, double rate)
{
    // The old thread has to be gone before the socket list is refilled, since run() reads that
    // list without the lock.
    stop();

    const auto label = dnssd::instanceLabel (name);

    if (label.empty())
        return false;

    {
        const std::lock_guard<std::mutex> held (lock);
        service = DnsSdService::make (label, hostLabel(), port, rate);
    }

    for (const auto& interface : listInterfaceAddresses())
    {
        auto socket = std::make_unique<MulticastSocket>();

        if (socket->openForResponder (interface.address))
            sockets.push_back (std::move (socket));
    }

    if (sockets.empty())
        return false;

    quit = false;
    reannounce = false;
    thread = std::thread ([this] { run(); });
    return true;
}

void MdnsResponder::stop()
{
    if (thread.joinable())
    {
        quit = true;
        // Joining first means that no answer or announcement from the thread can follow the
        // goodbye. The thread notices quit after its current wait, which is given 250 ms.
        thread.join();
    }

    if (! sockets.empty())
    {
        announce (true);
        sockets.clear();
    }
}

void MdnsResponder::setRate (double rate)
{
    {
        const std::lock_guard<std::mutex> held (lock);
        service.rateText = DnsSdService::rateTextFor (rate);
    }

    // Set after the new text is stored, so the thread finds that text when it sees the flag.
    reannounce = true;
}

std::vector<std::uint32_t> MdnsResponder::getAddresses() const
{
    std::vector<std::uint32_t> addresses;

    for (const auto& socket : sockets)
        addresses.push_back (socket->getInterfaceAddress());

    return addresses;
}

void MdnsResponder::announce (bool goodbye)
{
    const std::lock_guard<std::mutex> held (lock);

    for (auto& socket : sockets)
        sendServiceAnnouncement (*socket, service, goodbye, reply, sizeof (reply));
}

void MdnsResponder::run()
{
    announce (false);

    constexpr int most = 64;
    MulticastSocket* waiting[most];
    bool readable[most];
    const int count = (int) std::min<std::size_t> (sockets.size(), most);

    for (int i = 0; i < count; ++i)
        waiting[i] = sockets[(std::size_t) i].get();

    while (! quit)
    {
        // The flag is cleared before announcing, so a rate change arriving meanwhile causes
        // another announcement.
        if (reannounce.exchange (false))
            announce (false);

        if (! MulticastSocket::waitForAny (waiting, count, waitMs, readable))
            continue;

        for (int i = 0; i < count; ++i)
        {
            if (! readable[i])
                continue;

            Arrival arrival{ this, waiting[i] };
            readMdnsPacket (*waiting[i], received, sizeof (received), answer, &arrival);
        }
    }
}

int MdnsResponder::answer (const MdnsEntry& entry, void* user)
{
    auto& arrival = *static_cast<Arrival*> (user);
    auto& self = *arrival.responder;
    auto& socket = *arrival.socket;

    // The lock lasts through the send because the answer's records point into service and its
    // bytes are built in reply.
    const std::lock_guard<std::mutex> held (self.lock);
    DnsSdAnswer (self.service, socket.getInterfaceAddress(), entry).send (socket, self.reply, sizeof (self.reply));
    return 0;
}
} // namespace korvid
