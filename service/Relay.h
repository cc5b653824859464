#pragma once
// The live relay: a sender that sends "HOST" with a registered live code, from the address that
// registered it, is answered like any subscriber ("SUBS", then "KEEP" every second, all from the
// relay's port), and every "AUD0" it sends is passed on, byte for byte, to the WebSocket clients of
// that code and to the UDP listeners that joined it. "TALK" from a listener goes back to the sender.
// The relay never holds the stream key: it forwards sealed packets as they are.
//
// "JOIN" carries no proof of its source address, so a listener that has not yet been heard from
// again (its first "KEEP") gets at most one second of the stream, and unconfirmed listeners make
// way for new ones first: a forged "JOIN" neither floods an address nor shuts real listeners out.

#include "HttpMessage.h"
#include "ServiceClock.h"
#include "Store.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <vector>

namespace korvid::service
{
using Packet = std::shared_ptr<const std::vector<std::uint8_t>>;

/** A WebSocket client of one live code, as the relay sees it. */
class RelayPeer
{
public:
    virtual ~RelayPeer() = default;
    /** Queues one binary message; a peer that cannot keep up drops packets, never the relay. */
    virtual void deliver (const Packet& packet) = 0;
    /** Closes the client: its code is no longer registered, or nothing came or went for the
        relay's silence limit. */
    virtual void end() = 0;
};

class Relay
{
public:
    static constexpr std::int64_t silenceLimitMs = 5000;
    static constexpr std::size_t maxListeners = 4096;
    static constexpr std::size_t maxListenersPerCode = 64;

    Relay (boost::asio::io_context& loop, Store& store, const ServiceClock& clock, std::int64_t liveLifetimeMs);

    bool open (const boost::asio::ip::address& address, unsigned short port, std::string& error);
    void close();
    unsigned short port() const;

    /** Whether the code is registered now: WebSocket clients of other codes are turned away. */
    bool isLive (const std::string& code);

    void attach (const std::string& code, RelayPeer* peer);
    void detach (const std::string& code, RelayPeer* peer);
    /** A binary message from a WebSocket client: "TALK" goes to the code's sender. */
    void fromPeer (const std::string& code, RelayPeer* peer, const std::uint8_t* data, std::size_t size);

    /** Drops senders and listeners that fell silent and ends WebSocket clients that went idle or
        whose code ran out; runs every second and after a clock change. */
    void sweep();

    Json describe() const;

private:
    struct Host
    {
        boost::asio::ip::udp::endpoint endpoint;
        std::int64_t lastHeardMs = 0;
    };

    struct Listener
    {
        std::string code;
        std::int64_t joinedMs = 0;
        std::int64_t lastHeardMs = 0;
        bool confirmed = false;              // a "KEEP" came back from it: the address is really there
        std::uint64_t framesUnconfirmed = 0; // what it was sent before that
    };

    void receive();
    void handle (const boost::asio::ip::udp::endpoint& from, const std::uint8_t* data, std::size_t size);
    void hostDatagram (const boost::asio::ip::udp::endpoint& from, const std::uint8_t* data, std::size_t size);
    void joinDatagram (const boost::asio::ip::udp::endpoint& from, const std::uint8_t* data, std::size_t size);
    /** Makes room for one more listener of the code; false when every place is held by a
        confirmed listener. */
    bool makeRoomFor (const std::string& code);
    void forwardAudio (const std::string& code, const std::uint8_t* data, std::size_t size);
    void toHost (const std::string& code, const std::uint8_t* data, std::size_t size);
    void send (const boost::asio::ip::udp::endpoint& to, const std::uint8_t* data, std::size_t size);
    void tick();
    const std::string* codeHostedBy (const boost::asio::ip::udp::endpoint& endpoint) const;

    Store& store;
    const ServiceClock& clock;
    std::int64_t liveLifetimeMs;

    boost::asio::ip::udp::socket socket;
    boost::asio::steady_timer keepTimer;
    boost::asio::ip::udp::endpoint sender;
    std::vector<std::uint8_t> datagram;

    std::map<std::string, Host> hosts;
    std::map<boost::asio::ip::udp::endpoint, Listener> listeners;
    std::map<std::string, std::map<RelayPeer*, std::int64_t>> peers; // with the time each was last active
};
}
