/*
 * Keeps one subscription going through repeated calls of turn between begin and end. While the
 * address is unknown, sender is empty and send does nothing; begin fills it at once for a dotted
 * address, otherwise lookUpWhenDue does so when the lookup has found one. The keep-alive interval
 * also paces new lookups after a failure and the repeated subscriptions.
 */
#include "LanSubscription.h"

namespace korvid
{
LanSubscription::LanSubscription (ReceiverStream& s, StartLookup start) : stream (s), startLookup (std::move (start))
{
}

bool LanSubscription::begin (const std::string& hostName, int portNumber, std::string_view code)
{
    // Clears what an earlier begin left: with an old sender still set, lookUpWhenDue would return
    // early and never take the new host's address.
    sender.reset();
    lookup.reset();
    lastKeepAliveMs.reset();

    if (portNumber < 1 || portNumber > 65535 || ! socket.bind (0))
        return false;

    host = hostName;
    port = (std::uint16_t) portNumber;
    subscription = code.empty() ? ControlDatagram::subscribe() : ControlDatagram::join (code);

    if (const auto address = parseDottedIpv4 (host))
    {
        sender = UdpEndpoint { *address, port };
        send (subscription);
    }
    else
    {
        lookup = startLookup (host);
    }

    return true;
}

void LanSubscription::send (const ControlDatagram& datagram)
{
    if (sender)
        socket.send (*sender, datagram.data(), datagram.size);
}

void LanSubscription::lookUpWhenDue()
{
    if (sender || lookup == nullptr)
        return;

    switch (lookup->wait (0))
    {
        case NameLookup::Status::running:
            return;

        case NameLookup::Status::found:
            sender = UdpEndpoint { lookup->address(), port };
            lookup.reset();
            send (subscription);
            return;

        case NameLookup::Status::failed:
            lookup.reset(); // tried again with the next keep-alive
            return;
    }
}

void LanSubscription::turn()
{
    const double now = stream.getClock().nowMs();

    if (! lastKeepAliveMs || now - *lastKeepAliveMs >= keepAliveIntervalMs)
    {
        lastKeepAliveMs = now;

        send (ControlDatagram::keepAlive());

        if (! sender && lookup == nullptr)
            lookup = startLookup (host);

        if (stream.msSinceLastPacket() > ReceiverStream::silenceMs)
        {
            send (subscription);
            stream.setStatus (ReceiverStatus::nothingArriving);
        }
    }

    lookUpWhenDue();

    if (! socket.waitForData (waitMs))
        return;

    UdpEndpoint from;

    // Reads on until receive returns a negative length; a length of 0 is skipped but still uses up
    // one of the passes.
    for (int i = 0; i < maxDatagramsPerTurn; ++i)
    {
        const int length = socket.receive (received.data(), received.size(), from);

        if (length < 0)
            return;

        // Only the sender we subscribed to is heard; anyone else's datagrams are dropped unread.
        if (length > 0 && sender && from == *sender)
            stream.handlePacket (received.data(), (std::size_t) length);
    }
}

void LanSubscription::end()
{
    // Has to come first: send needs both the open socket and the sender, which are given up below.
    send (ControlDatagram::unsubscribe());
    socket.close();
    lookup.reset();
    sender.reset();
}
}
