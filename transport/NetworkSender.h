#pragma once
// Streams the sender plug-in's program audio over UDP on the "Calvane Sender" thread: to the
// subscribers on the LAN in the clear and, sealed, to the relay while live; answers the control
// datagrams, hands arriving talkback to a sink and publishes the reachability warning.

#include "Clock.h"
#include "SenderLoop.h"

#include <juce_core/juce_core.h>

namespace korvid
{
class NetworkSender final : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 1000;

    explicit NetworkSender (const Clock& clock = steadyClock(),
                            RelayLink::StartLookup startLookup = NameLookup::start);
    /** Stops the thread (up to 1000 ms). */
    ~NetworkSender() override;

    /** Binds the UDP port (0: any free port); false when it cannot be had. Before start. */
    bool bindToPort (int port) { return loop.bindToPort (port); }
    /** Where the program audio comes from, and where talkback goes (null: dropped). Before start. */
    void setSource (ProgramSource* source) noexcept { loop.setSource (source); }
    void setTalkbackSink (TalkbackSink* sink) noexcept { loop.setTalkbackSink (sink); }

    void start();
    /** Signals the thread and waits up to 1000 ms for it. */
    void stop();

    void setTestTone (bool on) noexcept { loop.setTestTone (on); }
    void setSampleRate (double rate) noexcept { loop.setSampleRate (rate); }
    /** Audio thread, every block: whether program audio goes out at all. */
    void setSendAudio (bool on) noexcept { loop.setSendAudio (on); }
    bool isSendingAudio() const noexcept { return loop.isSendingAudio(); }

    /** Message thread: the relay's host and port and the live code; empty, 0 and empty leave live. */
    void setRelay (const juce::String& host, int port, const juce::String& code);

    int getBoundPort() const noexcept { return loop.getBoundPort(); }
    /** The editor reads it: a listener seems unable to reach us. */
    bool getReachabilityWarning() const noexcept { return loop.reachabilityWarning(); }

    void run() override;

private:
    static constexpr int idleWaitMs = 1;

    const Clock& clock;
    SenderLoop loop;

    JUCE_DECLARE_NON_COPYABLE (NetworkSender)
};
}
