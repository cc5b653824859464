#pragma once
// The receiver's road to a sender on the local network, one turn at a time: subscribes ("SUBS",
// or "JOIN" with a live code), keeps the subscription alive every second, subscribes again while
// nothing arrives, hands the datagrams that come from the sender's own endpoint to the stream, and
// unsubscribes at the end. A host given by name is looked up in the background.

#include "ReceiverStream.h"

#include "platform/NameLookup.h"
#include "platform/UdpSocket.h"
#include "transport/StreamPackets.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvid
{
class LanSubscription
{
public:
    using StartLookup = std::function<std::unique_ptr<NameLookup> (const std::string& host)>;

    static constexpr double keepAliveIntervalMs = 1000.0;
    static constexpr int waitMs = 50;
    /** The longest datagram read: the longest packet the stream takes, so that none is cut. */
    static constexpr std::size_t maxDatagramBytes = ReceiverStream::maxPacketBytes;
    /** Datagrams read in one turn at most, so that a flood cannot hold the keep-alive back. */
    static constexpr int maxDatagramsPerTurn = 64;

    explicit LanSubscription (ReceiverStream& stream, StartLookup startLookup = NameLookup::start);

    /** Binds a socket to any free port and subscribes to host:port as soon as its address is
        known. False, with nothing sent, when the port is not 1 to 65535 or no socket can be had. */
    bool begin (const std::string& host, int port, std::string_view code);

    /** One turn: the keep-alive when due (the first at once), the subscription again and the status
        "nothing arriving" after 3 s without a packet, then up to 50 ms of waiting for datagrams. */
    void turn();

    /** "UNSB" to the sender, and the socket closed. */
    void end();

    int getBoundPort() const noexcept { return socket.getBoundPort(); }

private:
    void lookUpWhenDue();
    /** To the sender, once its address is known. */
    void send (const ControlDatagram& datagram);

    ReceiverStream& stream;
    StartLookup startLookup;
    UdpSocket socket;

    std::string host;
    std::uint16_t port = 0;
    ControlDatagram subscription;
    std::optional<UdpEndpoint> sender;
    std::unique_ptr<NameLookup> lookup;
    std::optional<double> lastKeepAliveMs;

    std::array<std::uint8_t, maxDatagramBytes> received {};

    LanSubscription (const LanSubscription&) = delete;
    LanSubscription& operator= (const LanSubscription&) = delete;
};
}
