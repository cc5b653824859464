#pragma once
// The sender plug-in's processor. It sits on the master bus: the mix passes through, a copy of it
// goes to the network stream, and the processor owns the sender's services for its whole life.

#include "LiveSession.h"
#include "StreamFifo.h"
#include "TalkbackMix.h"

#include "sender/references/ReferenceEngine.h"
#include "sender/takes/TakeRecorder.h"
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

    /** Refused while a take is armed or recording: a live stream and a take never overlap. */
    void startLive();
    /** A code another instance still holds at the retry turns "stream" off. Any thread. */
    void goLiveWithCode (const juce::String& code, bool retry) { live.goLiveWithCode (code, retry); }
    void stopLive() { live.stop(); }
    juce::String getShareLink() const { return live.getShareLink(); }

    LiveState getLiveState() const noexcept { return live.getState(); }
    const juce::String& getLiveMessage() const noexcept { return live.getMessage(); }
    const juce::String& getLiveCode() const noexcept { return live.getCode(); }
    void setLiveRegistrationPeriodMs (int ms) noexcept { live.setRegistrationPeriodMs (ms); }

    ListenLaterClient& getAccount() noexcept { return account; }

    //==============================================================================
    // Takes: recorded from the input while the transport plays, written into the music folder's
    // "Uploaded" (or, without one, a waiting folder) and made a listen link.

    /** Arms a take for the next start of the transport; refused while live, and while a take
        records or waits to be written. */
    void armRecording();
    /** Back to idle without saving. */
    void disarmRecording() { takes.disarm(); }
    /** The editor's stop: the take ends at the next block. */
    void requestTakeStop() noexcept { takes.requestStop(); }
    /** Writes the finished take (on the take pool) and hands it to the account client; an empty
        title becomes the studio name, else "orvo - " and the time. */
    void finishTake (const juce::String& title, const juce::String& message);
    /** The tick's part: ends a take whose callbacks stopped, finishes an ended one, and every 2 s
        moves waiting takes into Uploaded once there is a music folder. */
    void serviceTakes (double nowMs);

    const TakeRecorder& getTakeRecorder() const noexcept { return takes; }
    bool isTakeArmed() const noexcept { return takes.isArmed(); }
    bool isTakeRecording() const noexcept { return takes.isRecording(); }
    juce::File getLastSavedTake() const;
    int getSaveCount() const;
    bool hasWaitingTakes() const noexcept { return savedTakes->waiting.load(); }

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
    /** The music folder's "Uploaded", or an empty File without a music folder. Message thread. */
    juce::File uploadedFolder();
    /** Trims and writes a take on the take pool; then makes it a listen link. */
    void saveTake (std::vector<float> frames, double rate, const juce::String& title,
                   const juce::String& message);
    /** A take the processor goes away with, written at once on this thread; no upload follows. */
    void writeTakeNow();
    /** Waits for every take being written; moves of waiting takes not yet started are dropped. */
    void finishTakeJobs();

    /** What the take pool's jobs record, shared with them. */
    struct SavedTakes
    {
        juce::CriticalSection lock; // the last take and the count
        juce::File last;
        int count = 0;
        std::atomic<bool> waiting { false }; // takes wait for a music folder
    };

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

    TakeRecorder takes;
    std::shared_ptr<SavedTakes> savedTakes = std::make_shared<SavedTakes>();
    double lastWaitingCheckMs = 0.0;
    int takesBeingWritten = 0; // queued and not yet handed to the client

    std::atomic<bool> stateChanged { false };
    double lastHostNotificationMs = 0.0;
    std::atomic<int> hostNotifications { 0 };

    CallbackTimer tickTimer { [this] { tick (juce::Time::getMillisecondCounterHiRes()); } };

    // Writes takes and moves waiting ones, one job at a time.
    juce::ThreadPool takePool { 1 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (KorvidProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvidProcessor)
};
}
