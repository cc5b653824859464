#pragma once
// The receiver plug-in's connection to one sender, on the "Calvane Receiver" thread: over UDP to a
// sender on the local network (or to the relay with "JOIN"), or through the relay's WebSocket when
// it has a live code and a host name, into the stream that the processor plays. It keeps the label
// the face shows for the connection.

#include "LanSubscription.h"
#include "ReceiverStream.h"
#include "RelaySubscription.h"

#include <juce_core/juce_core.h>

namespace korvid
{
class ReceiverEngine final : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 1500;

    explicit ReceiverEngine (const Clock& clock = steadyClock(),
                             LanSubscription::StartLookup startLookup = NameLookup::start);
    /** Stops the connection (up to 1500 ms). */
    ~ReceiverEngine() override;

    //==============================================================================
    // Message thread

    /** Ends any running connection and starts one to host:port; code: the live code, or empty. */
    void connect (const juce::String& host, int port, const juce::String& label, const juce::String& code);

    /** Talkback off, the thread stopped within 1500 ms, status idle. */
    void stop();

    /** The host's prepare only: the rate talkback is played at. */
    void setHostRate (double rate) { stream.setHostRate (rate); }

    juce::String getLabel() const;

    //==============================================================================
    // Read by the processor and the face

    ReceiverStatus getStatus() const noexcept { return stream.getStatus(); }
    double getStreamRate() const noexcept { return stream.getStreamRate(); }
    int getGeneration() const noexcept { return stream.getGeneration(); }
    bool isTalkInEnabled() const noexcept { return stream.isTalkInEnabled(); }
    JitterRing& getRing() noexcept { return stream.getRing(); }
    TalkbackReceiver& getTalkback() noexcept { return stream.getTalkback(); }
    std::uint64_t getLostFrames() const noexcept { return stream.getLostFrames(); }

    /** One datagram or relay message, on the thread that received it. */
    void handlePacket (const std::uint8_t* data, std::size_t length) { stream.handlePacket (data, length); }

    /** Whether the connection goes through the relay's WebSocket. */
    bool isRelayMode() const noexcept { return relayMode; }
    int getRelayAttempts() const noexcept { return relay.getAttempts(); }

    /** The relay's WebSocket address for a live code: the API host's own scheme and port when host
        is the API host (the stand-in on loopback, say), else "wss://" + host. */
    static juce::String relayAddressFor (const juce::String& host, const juce::String& code);

    void run() override;

private:
    void runLan();
    void runRelay();

    ReceiverStream stream;
    LanSubscription lan;
    RelaySubscription relay { stream };
    bool relayMode = false;

    // Set by connect while the thread is stopped; read by the thread.
    std::string host;
    int port = 0;
    std::string code;

    juce::String label;
    juce::CriticalSection labelLock;

    JUCE_DECLARE_NON_COPYABLE (ReceiverEngine)
};
}
