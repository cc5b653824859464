#pragma once
// The sender plug-in's processor. It sits on the master bus: the mix passes through, a copy of it
// goes to the network stream, and the processor owns the sender's services for its whole life.

#include "ReferenceEngine.h"
#include "StreamFifo.h"
#include "TalkbackMix.h"

#include "shared/CallbackTimer.h"
#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"
#include "transport/NetworkSender.h"
#include "transport/ServiceAdvertiser.h"
#include "transport/TalkbackReceiver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace korvid
{
class KorvidProcessor final : public juce::AudioProcessor
{
public:
    KorvidProcessor();
    ~KorvidProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "orvo"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override;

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
    // Going live: the relay carries the stream beyond the LAN under a live code.

    enum class LiveState
    {
        off,         // not live
        registering, // a code is set and the relay hears from us; the service has not confirmed it yet
        live,        // the service took the code: the share link works
        failed       // the service refused the code or could not be reached; getLiveMessage says so
    };

    /** Goes live under a fresh code; nothing while live already. */
    void startLive();
    /** Goes live under a known code (restored, or waiting for sign-in); retries once after 800 ms
        when another instance holds it, then turns "stream" off. Any thread. */
    void goLiveWithCode (const juce::String& code, bool retry);
    void stopLive();
    /** The listen address for web listeners while live (confirmed); empty otherwise. */
    juce::String getShareLink() const;

    LiveState getLiveState() const noexcept { return liveState; }
    /** A short line for the face when going live failed; empty otherwise. */
    const juce::String& getLiveMessage() const noexcept { return liveMessage; }
    const juce::String& getLiveCode() const noexcept { return liveCode; }

    /** How often a live code is registered again (240 s; tests shorten it). */
    void setLiveRegistrationPeriodMs (int ms) noexcept { liveRegistrationPeriodMs = ms; }

    ListenLaterClient& getAccount() noexcept { return account; }

    /** The editor raises this after any change that belongs in the saved state. */
    void markStateChanged() noexcept { stateChanged = true; }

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
    void goLive();
    void registerLiveCode();
    void liveRegistrationAnswered (const juce::String& code, int httpStatus);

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
    juce::String liveCode, pendingCode;
    LiveState liveState = LiveState::off;
    juce::String liveMessage;
    int liveRegistrationPeriodMs = 240000;
    CallbackTimer liveRegistrationTimer { [this] { registerLiveCode(); } };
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

    JUCE_DECLARE_WEAK_REFERENCEABLE (KorvidProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvidProcessor)
};
}
