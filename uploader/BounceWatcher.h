#pragma once
// Turns every finished audio file that lands in the bounce folder's "Bounced" into a listen link:
// notices it, waits until it has stopped growing, sends it through the account client, moves it to
// "Uploaded" and says so. One file at a time, failures retried with growing pauses, and a store of
// its own per file, so that a restart neither sends a file twice nor loses a finished upload.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <optional>

namespace korvid
{
class ListenLaterClient;
}

/** One file waiting to be sent. */
struct QueueEntry
{
    juce::File file;
    juce::int64 lastSize = -1; // -1: unknown
    int stableTicks = 0;
    int attempts = 0;
    juce::int64 nextTryMs = 0; // wall-clock ms since 1970; 0: at once
    bool busy = false;         // its upload runs
};

/** The store's per-file states. */
namespace BounceState
{
inline constexpr auto uploading = "uploading";
inline constexpr auto uploaded = "uploaded"; // sent; the move to "Uploaded" not yet confirmed
inline constexpr auto done = "done";         // never queued again
inline constexpr auto retry = "retry";
inline constexpr auto stuck = "stuck";
inline constexpr auto toobig = "toobig";
} // namespace BounceState

/** Creates folder/Bounced (with its parents) and then folder/Uploaded; true when both exist. */
bool ensureFolders (const juce::File& folder);

/** Whether the watcher sends a file with this name's extension. */
bool isAudioFile (const juce::File& file);

/** "mp3" or "aac" for the lossy formats, "" for the lossless ones. */
juce::String lossyFormatOf (const juce::File& file);

class BounceWatcher final : private juce::Timer
{
public:
    /** client and settings (the shared settings file) must outlive the watcher. */
    BounceWatcher (korvid::ListenLaterClient& client, juce::PropertiesFile& settings);
    ~BounceWatcher() override;

    /** Link defaults for new links, set by the application. */
    int expiryDays = 7;
    bool burn = false;
    juce::String pin; // digits only; "" for none
    bool download = false;
    bool copyLink = false;

    /** Asked before each upload starts; empty: allowed. */
    std::function<bool()> canUpload;
    /** Told after a file was sent and moved (name without extension, link, link token, lossy format). */
    std::function<void (const juce::String&, const juce::String&, const juce::String&, const juce::String&)> sent;
    /** Told after anything the panel shows may have changed. */
    std::function<void()> changed;

    /** Watches the folder stored under "bounceFolder" when it exists and its sub-folders can be made. */
    void startFromSettings();
    /** Watches root/Bounced and finishes what an earlier run left half done. */
    void startWatching();
    /** Stops watching and empties the queue; an upload under way is still checked after the next start. */
    void stopWatching();

    /** Rescans Bounced and queues the audio files not yet sent (the directory watcher's callback). */
    void queueNewBounces();

    bool isWatching() const noexcept { return watching; }
    const juce::File& getRoot() const noexcept { return root; }
    void setRoot (const juce::File& folder) { root = folder; }
    int getSentCount();

    //==============================================================================
    // Test seams

    /** The store key of a file: "f" and its identity; nothing when it cannot be read yet. */
    void setKeyOf (std::function<std::optional<juce::String> (const juce::File&)> keyFunction);
    /** Wall-clock milliseconds since 1970, for the retry times. */
    void setClock (std::function<juce::int64()> clock);
    /** Whether a file is a cloud placeholder whose bytes are not here. */
    void setPlaceholderTest (std::function<bool (const juce::File&)> test);

    const std::map<juce::String, QueueEntry>& getQueue() const noexcept { return queue; }
    juce::PropertiesFile& getStore();
    /** One tick of the 1 s timer. */
    void tick();

private:
    void timerCallback() override { tick(); }

    void refreshSizes();
    void runQueueStep();
    void checkUploadResult();
    void moveToUploaded (const juce::String& key, const juce::File& file, const juce::String& token, bool notify);
    void recoverUploaded();
    std::optional<juce::String> keyOf (const juce::File& file) const;
    juce::String stateOf (const juce::String& key);
    void setState (const juce::String& key, const char* state);
    void notifyChanged();

    korvid::ListenLaterClient& client;
    juce::PropertiesFile& settings;
    juce::ApplicationProperties store;
    juce::File root;
    juce::File currentFile;
    juce::String currentKey;
    int currentRequest = 0; // which upload of the client is ours
    std::map<juce::String, QueueEntry> queue;
    bool watching = false;

    std::function<std::optional<juce::String> (const juce::File&)> keyFunction;
    std::function<juce::int64()> wallClock;
    std::function<bool (const juce::File&)> placeholderTest;

    JUCE_DECLARE_NON_COPYABLE (BounceWatcher)
};
