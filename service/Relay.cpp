/*
 * Passes live audio from one sender per code to UDP listeners and WebSocket clients, and talk
 * packets back to that sender. Datagrams go from receive() to handle(), which sorts them by kind
 * and updates the hosts and listeners tables, while attach() and detach() keep the table of
 * WebSocket clients. After open(), tick() runs once a second to drop silent entries and keep the
 * senders sending. The tables have no lock, so calls must come from the thread that runs the loop.
 */
#include "Relay.h"

#include "PeerAddress.h"

#include "transport/StreamPackets.h"

#include <algorithm>
#include <chrono>

namespace korvid::service
{
namespace asio = boost::asio;
using boost::asio::ip::udp;

namespace
{
/** Whether a datagram is a whole stream packet of its kind, clear or sealed, as the header says. */
bool isWholePacket (const std::uint8_t* data, std::size_t size, std::uint8_t channels)
{
    const auto header = StreamPacketHeader::read (data, size);

    // Between 1 and 4096 frames are accepted, and the channel count must be exact: handle() asks
    // for 2 for audio and 1 for talk.
    if (! header || header->channels != channels || header->frameCount == 0 || header->frameCount > 4096)
        return false;

    // The size must match exactly, so a packet cut short or with bytes after its end is refused.
    return size == (header->isSealed() ? header->sealedPacketBytes() : header->clearPacketBytes());
}

std::string endpointText (const udp::endpoint& e)
{
    return e.address().to_string() + ":" + std::to_string (e.port());
}

/** One second of the stream, in frames: what an unconfirmed listener may be sent. */
std::uint64_t oneSecondOf (const StreamPacketHeader& header)
{
    // The rate comes from the packet itself, so it is clamped: a header claiming a huge rate earns
    // no more than the highest rate's frames.
    return std::clamp (header.sampleRate, StreamPacketHeader::lowestSampleRate, StreamPacketHeader::highestSampleRate);
}
}

// The buffer is larger than the biggest possible UDP datagram, so none is cut short on arrival.
Relay::Relay (asio::io_context& l, Store& s, const ServiceClock& c, std::int64_t lifetime)
    : store (s), clock (c), liveLifetimeMs (lifetime), socket (l), keepTimer (l), datagram (65536)
{
}

// Receiving and the timer start only once the socket is bound. On failure neither runs, and error
// holds the text for the caller.
bool Relay::open (const asio::ip::address& address, unsigned short port, std::string& error)
{
    boost::system::error_code ec;
    socket.open (address.is_v4() ? udp::v4() : udp::v6(), ec);

    if (! ec)
        socket.bind ({ address, port }, ec);

    if (ec)
    {
        error = "cannot open the relay on udp port " + std::to_string (port) + ": " + ec.message();
        return false;
    }

    // send() relies on this mode: a full socket buffer then gives an error at once instead of
    // blocking the loop.
    socket.non_blocking (true, ec);
    receive();
    tick();
    return true;
}

// Ends both chains of handlers: the cancelled wait and the aborted receive complete with an error
// and do not start again. Those handlers hold a plain this, so the relay must still exist when
// they run.
void Relay::close()
{
    boost::system::error_code ec;
    keepTimer.cancel();
    socket.close (ec);
}

// Asks the socket, so a relay opened on port 0 reports the port the system chose. The result is 0
// when the socket is not open.
unsigned short Relay::port() const
{
    boost::system::error_code ec;
    return socket.local_endpoint (ec).port();
}

// One receive is pending at a time. The sender and datagram members are reused for each, so
// handle() must be finished with them before the next receive starts.
void Relay::receive()
{
    socket.async_receive_from (asio::buffer (datagram), sender,
                               [this] (boost::system::error_code ec, std::size_t n)
                               {
                                   if (ec == asio::error::operation_aborted || ! socket.is_open())
                                       return;

                                   // Other errors skip this datagram but still start the next
                                   // receive, so one failure does not stop the relay.
                                   if (! ec)
                                       handle (sender, datagram.data(), n);

                                   receive();
                               });
}

void Relay::handle (const udp::endpoint& from, const std::uint8_t* data, std::size_t size)
{
    const auto now = clock.nowMs();

    switch (classifyDatagram (data, size))
    {
        case DatagramKind::host:
            hostDatagram (from, data, size);
            break;

        case DatagramKind::audio:
            // Audio counts only from an endpoint that already holds a code through "HOST". The
            // code pointer refers to a key in hosts, so the lookup below finds that entry and adds
            // none.
            if (const auto* code = codeHostedBy (from); code != nullptr && isWholePacket (data, size, 2))
            {
                hosts[*code].lastHeardMs = now;
                forwardAudio (*code, data, size);
            }
            break;

        case DatagramKind::join:
            joinDatagram (from, data, size);
            break;

        case DatagramKind::keepAlive:
            // The first "KEEP" lifts the one-second limit. From an endpoint that never joined it
            // does nothing.
            if (const auto it = listeners.find (from); it != listeners.end())
            {
                it->second.lastHeardMs = now;
                it->second.confirmed = true;
            }
            break;

        case DatagramKind::unsubscribe:
            listeners.erase (from);
            break;

        case DatagramKind::talk:
            // Talk keeps a listener from falling silent but does not confirm it.
            if (const auto it = listeners.find (from); it != listeners.end() && isWholePacket (data, size, 1))
            {
                it->second.lastHeardMs = now;
                toHost (it->second.code, data, size);
            }
            break;

        case DatagramKind::subscribe:
        case DatagramKind::unknown:
            break;
    }
}

void Relay::hostDatagram (const udp::endpoint& from, const std::uint8_t* data, std::size_t size)
{
    const auto code = std::string (liveCodeOfDatagram (data, size));
    const auto now = clock.nowMs();

    if (code.empty())
        return;

    const auto live = store.liveCode (code, now, liveLifetimeMs);
    const auto it = hosts.find (code);

    if (! live)
    {
        // Only the sender that holds the code clears its entry here; a datagram from elsewhere
        // leaves it for sweep().
        if (it != hosts.end() && it->second.endpoint == from)
            hosts.erase (it); // its registration ran out

        return;
    }

    // The share link makes the code public: only the address that registered it may host it.
    if (hostPartOf (from.address()).to_string() != live->address)
        return;

    if (it != hosts.end())
    {
        if (it->second.endpoint != from)
            return; // another sender holds the code until it falls silent

        // A repeated "HOST" renews the time and gets no second "SUBS".
        it->second.lastHeardMs = now;
        return;
    }

    hosts[code] = { from, now };
    const auto subscribe = ControlDatagram::subscribe();
    send (from, subscribe.data(), subscribe.size);
}

void Relay::joinDatagram (const udp::endpoint& from, const std::uint8_t* data, std::size_t size)
{
    const auto code = std::string (liveCodeOfDatagram (data, size));
    const auto now = clock.nowMs();

    if (code.empty() || ! isLive (code))
        return;

    if (const auto it = listeners.find (from); it != listeners.end())
    {
        // Joining again (or another code) starts no new second: what it was sent unconfirmed stays counted.
        it->second.code = code;

        // Unconfirmed, a repeated "JOIN" does not extend the stay: with joins at 0 and 4000 ms and
        // nothing else, the listener is still dropped by the first sweep after 5000 ms.
        if (it->second.confirmed)
            it->second.lastHeardMs = now;

        return;
    }

    if (makeRoomFor (code))
        listeners[from] = { code, now, now, false, 0 };
}

// The code's own limit is settled before the total. With 64 listeners on the code and 4096 in all,
// dropping one of the code's leaves 4095, so the second test passes without dropping another. The
// caller must add its listener straight after, since nothing is reserved.
bool Relay::makeRoomFor (const std::string& code)
{
    // The oldest unconfirmed listener goes first: a forged "JOIN" never pushes out one that answered.
    auto dropOldestUnconfirmed = [this] (const std::string* ofCode)
    {
        auto oldest = listeners.end();

        for (auto it = listeners.begin(); it != listeners.end(); ++it)
            if (! it->second.confirmed && (ofCode == nullptr || it->second.code == *ofCode)
                && (oldest == listeners.end() || it->second.joinedMs < oldest->second.joinedMs))
                oldest = it;

        if (oldest == listeners.end())
            return false;

        listeners.erase (oldest);
        return true;
    };

    const auto listenersOfCode = std::size_t (std::count_if (
        listeners.begin(), listeners.end(), [&] (const auto& entry) { return entry.second.code == code; }));

    if (listenersOfCode >= maxListenersPerCode && ! dropOldestUnconfirmed (&code))
        return false;

    return listeners.size() < maxListeners || dropOldestUnconfirmed (nullptr);
}

void Relay::forwardAudio (const std::string& code, const std::uint8_t* data, std::size_t size)
{
    // Used below without a check, because handle() has already passed the packet through
    // isWholePacket().
    const auto header = StreamPacketHeader::read (data, size);

    for (auto& [endpoint, listener] : listeners)
    {
        if (listener.code != code)
            continue;

        if (! listener.confirmed)
        {
            // Packets are sent whole or skipped. At 48000 frames a second with 1000 frames a
            // packet, 48 packets go out and the 49th is held back until a "KEEP" arrives.
            if (listener.framesUnconfirmed + header->frameCount > oneSecondOf (*header))
                continue;

            listener.framesUnconfirmed += header->frameCount;
        }

        send (endpoint, data, size);
    }

    const auto it = peers.find (code);

    // Returning here saves the copy when no WebSocket client is attached.
    if (it == peers.end() || it->second.empty())
        return;

    // One copy of the packet, shared by every WebSocket client's queue.
    const auto packet = std::make_shared<const std::vector<std::uint8_t>> (data, data + size);
    const auto now = clock.nowMs();

    // Being sent audio counts as activity, so a client that only listens is not ended while the
    // stream runs. deliver() must not detach the peer, as that would erase the entry this loop
    // stands on.
    for (auto& [peer, lastActiveMs] : it->second)
    {
        lastActiveMs = now;
        peer->deliver (packet);
    }
}

// With no sender holding the code, the packet is dropped.
void Relay::toHost (const std::string& code, const std::uint8_t* data, std::size_t size)
{
    if (const auto it = hosts.find (code); it != hosts.end())
        send (it->second.endpoint, data, size);
}

void Relay::send (const udp::endpoint& to, const std::uint8_t* data, std::size_t size)
{
    // Non-blocking: a datagram the kernel cannot take now is dropped, as UDP may.
    boost::system::error_code ec;
    socket.send_to (asio::buffer (data, size), to, 0, ec);
}

bool Relay::isLive (const std::string& code)
{
    return store.liveCode (code, clock.nowMs(), liveLifetimeMs).has_value();
}

// Starts the peer's idle time; attaching it again only resets that time. The relay does not own
// the peer, so detach() must come before the peer is destroyed.
void Relay::attach (const std::string& code, RelayPeer* peer)
{
    peers[code][peer] = clock.nowMs();
}

void Relay::detach (const std::string& code, RelayPeer* peer)
{
    const auto it = peers.find (code);

    if (it == peers.end())
        return;

    it->second.erase (peer);

    // A code with no clients left is removed, so describe() does not list it.
    if (it->second.empty())
        peers.erase (it);
}

void Relay::fromPeer (const std::string& code, RelayPeer* peer, const std::uint8_t* data, std::size_t size)
{
    if (classifyDatagram (data, size) != DatagramKind::talk || ! isWholePacket (data, size, 1))
        return;

    // Looks the peer up first, because the index below would add a peer that has been detached.
    if (const auto it = peers.find (code); it != peers.end() && it->second.count (peer) != 0)
        it->second[peer] = clock.nowMs();

    toHost (code, data, size);
}

// Searches all hosts, in order of code, and returns the first match. The pointer is valid until
// that host is erased.
const std::string* Relay::codeHostedBy (const udp::endpoint& endpoint) const
{
    for (const auto& [code, host] : hosts)
        if (host.endpoint == endpoint)
            return &code;

    return nullptr;
}

void Relay::sweep()
{
    const auto now = clock.nowMs();

    // Exactly 5000 ms of silence is still allowed; 5001 is not. After the clock is set back the
    // difference can be negative, which keeps the entry.
    for (auto it = hosts.begin(); it != hosts.end();)
        it = now - it->second.lastHeardMs > silenceLimitMs ? hosts.erase (it) : std::next (it);

    for (auto it = listeners.begin(); it != listeners.end();)
        it = now - it->second.lastHeardMs > silenceLimitMs ? listeners.erase (it) : std::next (it);

    // Ending a client detaches it: gather them first.
    std::vector<RelayPeer*> ending;

    for (const auto& [code, clients] : peers)
    {
        const bool live = isLive (code);

        for (const auto& [peer, lastActiveMs] : clients)
            if (! live || now - lastActiveMs > silenceLimitMs)
                ending.push_back (peer);
    }

    for (auto* peer : ending)
        peer->end();
}

void Relay::tick()
{
    // Sweeping first means a sender that has just been dropped gets no further "KEEP".
    sweep();

    const auto keep = ControlDatagram::keepAlive();

    for (const auto& [code, host] : hosts)
        send (host.endpoint, keep.data(), keep.size);

    keepTimer.expires_after (std::chrono::seconds (1));
    keepTimer.async_wait (
        [this] (boost::system::error_code ec)
        {
            if (! ec)
                tick();
        });
}

Json Relay::describe() const
{
    auto hostList = Json::array();

    for (const auto& [code, host] : hosts)
        hostList.push_back (
            { { "code", code }, { "endpoint", endpointText (host.endpoint) }, { "lastHeardMs", host.lastHeardMs } });

    auto listenerList = Json::array();

    for (const auto& [endpoint, listener] : listeners)
        listenerList.push_back ({ { "code", listener.code },
                                  { "endpoint", endpointText (endpoint) },
                                  { "lastHeardMs", listener.lastHeardMs },
                                  { "confirmed", listener.confirmed } });

    auto peerList = Json::array();

    for (const auto& [code, set] : peers)
        peerList.push_back ({ { "code", code }, { "clients", set.size() } });

    return { { "port", port() }, { "hosts", hostList }, { "listeners", listenerList }, { "webSockets", peerList } };
}
}
