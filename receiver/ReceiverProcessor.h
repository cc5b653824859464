#pragma once
// The receiver plug-in's processor: plays one sender's stream inside a second host. It takes the
// frames out of the jitter ring, converts them to the host's rate when the rates differ, mixes the
// talkback that arrives, and keeps a short level history for the face. It owns the connection
// engine, the shared settings file and the account client.

#include "LevelHistory.h"
#include "ReceiverEngine.h"
#include "ServiceBrowser.h"

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace korvid
{
class ReceiverProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int stateVersion = 2;
    static constexpr float defaultLatencyMs = 250.0f;

    ReceiverProcessor();
    ~ReceiverProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "orvo Receiver"; }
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
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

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

    ReceiverEngine& getEngine() noexcept { return engine; }
    const ServiceBrowser& getBrowser() const noexcept { return browser; }
    ListenLaterClient& getAccount() noexcept { return account; }

private:
    static BusesProperties makeBuses();
    /** The ring's frames at the host's rate into out0 (and out1); n at most one chunk. */
    void playStream (float* out0, float* out1, int n, double streamRate, double hostRate) noexcept;
    void copyFromRing (float* out0, float* out1, int n) noexcept;
    void convertFromRing (float* out0, float* out1, int n, double ratio) noexcept;
    void mixTalkback (float* out0, float* out1, int n) noexcept;

    /** Samples at the stream's rate waiting for an interpolator; room is made in prepare only. */
    struct PendingSamples
    {
        std::vector<float> samples;
        int held = 0;

        void append (float v) noexcept { samples[(std::size_t) held++] = v; }
        void consume (int count) noexcept;
    };

    ServiceBrowser browser; // first, so that it is destroyed last
    ReceiverEngine engine;
    juce::String connectionText;
    juce::ApplicationProperties settings;
    ListenLaterClient account { settings };
    SignedInLatch signedIn;
    juce::String lastCode;
    juce::AudioParameterFloat* latencyParameter = nullptr;

    // Audio thread (sized in prepare)
    juce::LagrangeInterpolator interpolatorLeft, interpolatorRight;
    PendingSamples pendingLeft, pendingRight;
    std::vector<float> scratch;     // interleaved frames read from the ring
    std::vector<float> talkScratch; // one chunk of talkback; its size is the chunk
    int lastGeneration = -1;
    LevelHistory history;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceiverProcessor)
};
}
