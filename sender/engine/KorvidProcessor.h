#pragma once
// The sender plug-in's processor. It sits on the master bus: the mix passes through, a copy of it
// goes to the network stream, and the processor owns the sender's services for its whole life.

#include "LiveSession.h"
#include "StreamFifo.h"
#include "TalkbackMix.h"

#include "sender/references/ReferenceEngine.h"
#include "shared/CallbackTimer.h"
#include "shared/ListenLaterClient.h"
#include "shared/PluginProcessorBase.h"
#include "shared/SharedSettings.h"
#include "transport/NetworkSender.h"
#include "transport/ServiceAdvertiser.h"
#include "transport/TalkbackReceiver.h"

#include <atomic>
#include <vector>

namespace korvid
{
class KorvidProcessor final : public PluginProcessorBase
{
public:
    KorvidProcessor();
    ~KorvidProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "orvo"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    /** The face (defined with it, in sender/face). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    //==============================================================================
    // Message thread (the editor)

    /** The signed-in latch: once a token has been seen it stays on until this processor's own face
        signs out. While off, every call reloads the shared file to notice another program's sign-in. */
    bool isSignedIn();
    /** Whether the settings as loaded hold a token; no reload, no caching. */
    bool hasAccountToken();

    void setStudioName (const juce::String& name);
    /** The studio name trimmed; empty while it is empty or still the computer's name. */
    juce::String getStudioName() const;

    bool getFaceTips();
    void setFaceTips (bool on);

    //==============================================================================
    // Going live: the relay carries the stream beyond the LAN under a live code (LiveSession).

    using LiveState = LiveSession::State;

    void startLive() { live.start(); }
    /** A code another instance still holds at the retry turns "stream" off. Any thread. */
    void goLiveWithCode (const juce::String& code, bool retry) { live.goLiveWithCode (code, retry); }
    void stopLive() { live.stop(); }
    juce::String getShareLink() const { return live.getShareLink(); }

    LiveState getLiveState() const noexcept { return live.getState(); }
    const juce::String& getLiveMessage() const noexcept { return live.getMessage(); }
    const juce::String& getLiveCode() const noexcept { return live.getCode(); }
    void setLiveRegistrationPeriodMs (int ms) noexcept { live.setRegistrationPeriodMs (ms); }

    ListenLaterClient& getAccount() noexcept { return account; }

    /** The editor raises this after any change that belongs in the saved state. */
    void markStateChanged() noexcept { stateChanged = true; }

    //==============================================================================
    // What the face keeps beyond one editor's life (message thread unless said)

    /** Open face (true) or collapsed; any thread, part of the plug-in's state. */
    std::atomic<bool> faceOpen { true };
    /** The last link the face has seen, copied and opened; a new editor copies none of it again. */
    juce::String lastLinkSeen;
    /** When the studio was last opened (high-resolution milliseconds), so that a burst of
        openings opens it once. */
    double lastStudioOpeningMs = 0.0;

    /** The 20 Hz message-thread step; nowMs on the millisecond counter's clock. */
    void tick (double nowMs);

    //==============================================================================
    // Read by the network side and by tests

    StreamFifo& getStreamFifo() noexcept { return streamFifo; }
    ReferenceEngine& getReferenceEngine() noexcept { return referenceEngine; }
    /** The editor reads its reachability warning. */
    const NetworkSender& getNetworkSender() const noexcept { return networkSender; }
    /** Whether program audio goes out: the "stream" parameter is on and the account is signed in. */
    bool isSendingAudio() const noexcept { return networkSender.isSendingAudio(); }
    int getHostNotificationCount() const noexcept { return hostNotifications.load(); }

private:
    static BusesProperties makeBuses();
    bool streamParameterOn() const noexcept;
    /** The first prepare binds the port, starts the sender's thread and advertises the studio,
        unless KORVID_NO_NETWORK; later ones pass the advertiser the rate. */
    void startNetworkOnce (double sampleRate);
    /** The studio name as DNS-SD carries it: cut to 40 characters and trimmed when longer. */
    juce::String advertisedName() const;
    void mixTalkback (juce::AudioBuffer<float>& buffer, int frames, int channels) noexcept;

    StreamFifo streamFifo;
    // The talkback sink comes before the sender, so that it outlives the thread that feeds it.
    TalkbackReceiver talkbackReceiver;
    NetworkSender networkSender;
    juce::CriticalSection advertiserLock; // the DNS-SD advertiser and the network start
    ServiceAdvertiser advertiser;
    bool networkStarted = false;
    juce::ApplicationProperties settings;
    ListenLaterClient account { settings };
    juce::AudioParameterBool* streamParameter = nullptr;
    juce::String studioName;
    LiveSession live { networkSender, account, [this] { return getStudioName(); },
                       [this] { streamParameter->setValueNotifyingHost (0.0f); } };
    SignedInLatch signedIn;

    std::vector<float> talkbackBuffer; // one block of talkback, sized in prepare
    TalkbackMix talkbackMix;

    // Audio thread: the host's playing flag, kept while it gives no position.
    bool hostPlaying = false;

    ReferenceEngine referenceEngine;

    std::atomic<bool> stateChanged { false };
    double lastHostNotificationMs = 0.0;
    std::atomic<int> hostNotifications { 0 };

    CallbackTimer tickTimer { [this] { tick (juce::Time::getMillisecondCounterHiRes()); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvidProcessor)
};
}
