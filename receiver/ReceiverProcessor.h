#pragma once
// The receiver plug-in's processor: plays one sender's stream inside a second host. It takes the
// frames out of the jitter ring, converts them to the host's rate when the rates differ, mixes the
// talkback that arrives, and keeps a short level history for the face. It owns the connection
// engine, the shared settings file, the account client and the thread its face asks the service on.

#include "LevelHistory.h"
#include "ReceiverEngine.h"
#include "ServiceBrowser.h"
#include "SincRateConverter.h"

#include "shared/ListenLaterClient.h"
#include "shared/PluginProcessorBase.h"
#include "shared/SharedSettings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace korvid
{
class ServiceRequests;

/** What the service says of a live code: empty texts when it said nothing usable. */
struct LiveMetadata
{
    juce::String senderName, title;
};

class ReceiverProcessor final : public PluginProcessorBase
{
public:
    static constexpr float defaultLatencyMs = 250.0f;

    ReceiverProcessor();
    ~ReceiverProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "orvo Receiver"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    /** Defined with the face (ReceiverEditor.cpp). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    //==============================================================================
    // Message thread (the face)

    /** Connects to a sender from the browser's list (no code); ignored while signed out. The
        connection text stays what the last pasted address made it. */
    void connectToService (const ServiceEntry& entry);
    /** Connects to a pasted address or live code; ignored while signed out. */
    void connectTo (const juce::String& host, int port, const juce::String& code);
    void disconnect();

    /** The signed-in latch: once a token has been seen it stays set. While unset, every call
        reloads the shared file to notice a sign-in elsewhere. */
    bool isSignedIn();

    /** The newest level points, oldest first; their count. */
    int readLevelHistory (float* dest, int maxPoints) const noexcept { return history.read (dest, maxPoints); }
    void restartLevelHistory() noexcept { history.restart(); }

    const juce::String& getConnectionText() const noexcept { return connectionText; }
    const juce::String& getLastCode() const noexcept { return lastCode; }
    float getLatencyMs() const noexcept { return latencyParameter->get(); }
    /** Sets "buffer" to ms (within its range), telling the host. */
    void setLatencyMs (float ms);

    /** Asks the service for a live code's sender and title on the processor's own thread; done hears
        the answer on the message thread. Destroying the processor ends a fetch under way. */
    void fetchLiveMetadata (const juce::String& code, std::function<void (const LiveMetadata&)> done);

    /** How long the rate conversion holds the stream back at the stream's rate now; 0 while the
        ring's frames are copied as they are. */
    double getConversionDelayMs() const noexcept;

    ReceiverEngine& getEngine() noexcept { return engine; }
    const ServiceBrowser& getBrowser() const noexcept { return browser; }
    ListenLaterClient& getAccount() noexcept { return account; }

private:
    static BusesProperties makeBuses();
    /** Whether frames at streamRate are converted for a host at hostRate, or copied. */
    static bool converts (double streamRate, double hostRate) noexcept;
    /** The ring's frames at the host's rate into out0 (and out1); n at most one chunk. */
    void playStream (float* out0, float* out1, int n, double streamRate, double hostRate) noexcept;
    void copyFromRing (float* out0, float* out1, int n) noexcept;
    void convertFromRing (float* out0, float* out1, int n, double streamRate, double hostRate) noexcept;
    void mixTalkback (float* out0, float* out1, int n) noexcept;

    ServiceBrowser browser; // first, so that it is destroyed last
    ReceiverEngine engine;
    juce::ThreadPool jobPool { 1 };
    std::shared_ptr<ServiceRequests> metadataRequests; // shared with the jobs, cancelled before they are removed
    juce::String connectionText;
    juce::ApplicationProperties settings;
    ListenLaterClient account { settings };
    SignedInLatch signedIn;
    juce::String lastCode;
    juce::AudioParameterFloat* latencyParameter = nullptr;

    // Audio thread (sized in prepare)
    SincRateConverter converter;
    double convertedStreamRate = 0.0, convertedHostRate = 0.0; // what the converter is set for; 0: afresh
    std::vector<float> scratch;     // interleaved frames read from the ring
    std::vector<float> talkScratch; // one chunk of talkback; its size is the chunk
    int lastGeneration = -1;
    LevelHistory history;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceiverProcessor)
};
}
