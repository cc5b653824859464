/*
 * Moves each audio file in "Bounced" through a queue keyed by file identity, one step per timer
 * tick. tick() first updates how long each size has held still, then either checks the upload
 * under way or starts a file that is ready. A non-empty currentKey marks the running upload and
 * keeps it to one at a time. The per-file state is saved before an upload starts and again once
 * its link exists, which lets recoverUploaded() finish an interrupted move without sending the
 * file again.
 */
#include "BounceWatcher.h"

#include "DirectoryWatching.h"

#include "platform/CloudPlaceholders.h"
#include "platform/FileIdentity.h"
#include "platform/FileRename.h"
#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"

namespace
{
constexpr int tickMs = 1000;
constexpr int readyTicks = 3; // three seconds without change
constexpr int lastAttempt = 6;
constexpr int longestPauseSeconds = 300;

juce::PropertiesFile::Options storeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "CalvaneBounce";
    options.filenameSuffix = ".settings";
    // Beside the shared file, in the folder only the user may read: it holds link tokens.
    options.folderName = korvid::sharedSettingsFolder().getFullPathName();
    return options;
}

// Builds flat names in the one store: key "f1234" keeps its state under "f1234.state" and its link
// under "f1234.link".
juce::String storeKey (const juce::String& key, const char* field)
{
    return key + "." + field;
}

juce::File bouncedOf (const juce::File& root)
{
    return root.getChildFile ("Bounced");
}
} // namespace

bool ensureFolders (const juce::File& folder)
{
    const auto bounced = bouncedOf (folder);
    const auto uploaded = folder.getChildFile ("Uploaded");

    if (bounced.createDirectory().wasOk())
        uploaded.createDirectory();

    // Judged by what is on disk, so folders that already existed count and a failed creation shows
    // up here.
    return bounced.isDirectory() && uploaded.isDirectory();
}

bool isAudioFile (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return juce::StringArray{ ".wav", ".aif", ".aiff", ".flac", ".mp3", ".m4a", ".aac" }.contains (extension);
}

// Goes by the extension alone, so an unknown one gives the same empty string as a lossless one.
juce::String lossyFormatOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".mp3")
        return "mp3";

    if (extension == ".m4a" || extension == ".aac")
        return "aac";

    return {};
}

//==============================================================================
BounceWatcher::BounceWatcher (korvid::ListenLaterClient& clientToUse, juce::PropertiesFile& sharedSettings)
    : client (clientToUse), settings (sharedSettings)
{
    // Must precede the first getStore(), because ApplicationProperties opens its file from these
    // options.
    store.setStorageParameters (storeOptions());

    // Only the user's own file: with an absolute folder JUCE's "common" fallback is this very
    // file, whose stale copy would answer every read.
    getStore().setFallbackPropertySet (nullptr);
}

BounceWatcher::~BounceWatcher()
{
    // Both can call back into this object, so they stop before its members are destroyed.
    stopTimer();
    stopDirectoryWatcher();
}

juce::PropertiesFile& BounceWatcher::getStore()
{
    return *store.getUserSettings();
}

void BounceWatcher::setKeyOf (std::function<std::optional<juce::String> (const juce::File&)> function)
{
    keyFunction = std::move (function);
}

void BounceWatcher::setClock (std::function<juce::int64()> clock)
{
    wallClock = std::move (clock);
}

void BounceWatcher::setPlaceholderTest (std::function<bool (const juce::File&)> test)
{
    placeholderTest = std::move (test);
}

std::optional<juce::String> BounceWatcher::keyOf (const juce::File& file) const
{
    if (keyFunction)
        return keyFunction (file);

    if (const auto identity = korvid::fileIdentity (file.getFullPathName().toStdString()))
        return "f" + juce::String (*identity);

    return std::nullopt;
}

juce::String BounceWatcher::stateOf (const juce::String& key)
{
    return getStore().getValue (storeKey (key, "state"));
}

void BounceWatcher::setState (const juce::String& key, const char* state)
{
    getStore().setValue (storeKey (key, "state"), state);
}

void BounceWatcher::notifyChanged()
{
    if (changed)
        changed();
}

int BounceWatcher::getSentCount()
{
    return getStore().getIntValue ("sentCount", 0);
}

//==============================================================================
void BounceWatcher::startFromSettings()
{
    const auto stored = settings.getValue (korvid::SettingsKeys::bounceFolder);

    // The path is tested for being absolute before a juce::File is made from it, as JUCE asserts
    // on relative paths.
    if (stored.isEmpty() || ! juce::File::isAbsolutePath (stored) || ! juce::File (stored).isDirectory())
        return;

    root = juce::File (stored);

    if (ensureFolders (root))
        startWatching();
}

// The order matters. Watching starts before the scan, so a file that lands in between is still
// noticed. recoverUploaded() runs before queueNewBounces(), which skips only files that are done
// and would otherwise queue an already uploaded one for a second upload.
void BounceWatcher::startWatching()
{
    watching = startDirectoryWatcher (bouncedOf (root), [this] { queueNewBounces(); });
    startTimer (tickMs);
    recoverUploaded();
    queueNewBounces();
    notifyChanged();
}

// Leaves currentKey, currentFile and currentRequest alone, so that checkUploadResult() can still
// settle a running upload after the next start.
void BounceWatcher::stopWatching()
{
    watching = false;
    stopTimer();
    stopDirectoryWatcher();
    queue.clear();
}

void BounceWatcher::tick()
{
    if (! watching)
        return;

    // Sizes come first, so a file that grew since the last tick loses its readiness before the
    // queue step could pick it.
    refreshSizes();
    runQueueStep();
}

//==============================================================================
void BounceWatcher::queueNewBounces()
{
    if (! watching || ! root.isDirectory())
        return;

    for (const auto& file : bouncedOf (root).findChildFiles (juce::File::findFiles, false))
    {
        if (! isAudioFile (file) || file.getFileName().startsWith ("."))
            continue;

        // A file whose identity cannot be read yet waits for the next scan.
        const auto key = keyOf (file);

        // Only done keeps a file out for good: one left at uploading, stuck or toobig by an
        // earlier pass is queued afresh. Files already queued are skipped so that their tick and
        // attempt counts survive a rescan.
        if (! key || stateOf (*key) == BounceState::done || queue.count (*key) != 0)
            continue;

        queue[*key] = QueueEntry{ file };
    }

    notifyChanged();
}

void BounceWatcher::refreshSizes()
{
    for (auto it = queue.begin(); it != queue.end();)
    {
        auto& entry = it->second;

        // The entry under upload stays even if its file vanishes, as checkUploadResult() still
        // looks it up.
        if (entry.busy)
        {
            ++it;
            continue;
        }

        if (! entry.file.existsAsFile())
        {
            it = queue.erase (it);
            continue;
        }

        const auto placeholder = placeholderTest
                                     ? placeholderTest (entry.file)
                                     : korvid::isCloudPlaceholder (entry.file.getFullPathName().toStdString());

        // Forgetting the size makes the full wait start over once the content has arrived.
        if (placeholder)
        {
            entry.stableTicks = 0;
            entry.lastSize = -1;
        }
        else
        {
            const auto size = entry.file.getSize();
            // The first sight of a 5000-byte file compares with -1 and gives 0; three more ticks
            // at 5000 give 1, 2 and 3, which is ready. An empty file never becomes ready, however
            // long it stays so.
            entry.stableTicks = (size > 0 && size == entry.lastSize) ? entry.stableTicks + 1 : 0;
            entry.lastSize = size;
        }

        ++it;
    }
}

//==============================================================================
void BounceWatcher::runQueueStep()
{
    if (currentKey.isNotEmpty())
    {
        checkUploadResult();
        return;
    }

    // Waiting here costs the file no attempt; it stays queued and is looked at again on the next
    // tick.
    if ((canUpload && ! canUpload()) || client.isBusy() || client.token().isEmpty())
        return;

    const auto now = wallClock ? wallClock() : juce::Time::currentTimeMillis();

    // The map is ordered by key, so among several ready files the lowest key goes first, not the
    // oldest.
    const auto next = std::find_if (queue.begin(), queue.end(),
                                    [now] (const auto& item)
                                    {
                                        const auto& entry = item.second;
                                        return ! entry.busy && entry.stableTicks >= readyTicks &&
                                               (entry.nextTryMs == 0 || entry.nextTryMs <= now);
                                    });

    if (next == queue.end())
        return;

    const auto key = next->first;
    auto& entry = next->second;

    // Tested only once the file is ready, when its size has settled. Dropping the entry lets the
    // next tick go on to other files.
    if (entry.file.getSize() > client.getMaxFileBytes())
    {
        setState (key, BounceState::toobig);
        getStore().setValue (storeKey (key, "name"), entry.file.getFileName());
        queue.erase (next);
        notifyChanged();
        return;
    }

    entry.busy = true;
    currentKey = key;
    currentFile = entry.file;
    setState (key, BounceState::uploading);
    getStore().setValue (storeKey (key, "name"), entry.file.getFileName());
    // Saved before the request goes out, so an interrupted run leaves the state at uploading,
    // which the next scan queues again.
    getStore().saveIfNeeded();

    client.clearLastResult();
    currentRequest = client.makeListenLink (entry.file, entry.file.getFileNameWithoutExtension(), expiryDays, pin, {},
                                            burn, download);
    notifyChanged();
}

void BounceWatcher::checkUploadResult()
{
    if (client.isBusy())
        return;

    // Only our own upload's result counts: the panel may have abandoned ours and made its own link.
    const bool ours = currentRequest != 0 && client.holdsResultOf (currentRequest);
    const auto link = ours ? client.getLink() : juce::String();
    const auto token = ours ? client.getLinkToken() : juce::String();
    // May find nothing, because stopWatching() empties the queue. Success then works from
    // currentKey and currentFile alone; a failure leaves the stored state at uploading, so a later
    // scan can queue the file again.
    const auto found = queue.find (currentKey);

    if (link.isNotEmpty())
    {
        setState (currentKey, BounceState::uploaded);
        getStore().setValue (storeKey (currentKey, "token"), token);
        getStore().setValue (storeKey (currentKey, "link"), link);
        // The link and token must be on disk before the move: a run that ends in between leaves
        // the state at uploaded, and the next start only has to move the file.
        getStore().saveIfNeeded();
        moveToUploaded (currentKey, currentFile, token, true);

        if (found != queue.end())
            queue.erase (found);
    }
    else if (found != queue.end())
    {
        // A result that is not ours lands here too and counts as a failed attempt.
        auto& entry = found->second;
        entry.busy = false;
        entry.stableTicks = readyTicks; // the file stays ready
        entry.attempts += 1;

        // Attempts 1 to 5 give pauses of 10, 20, 40, 80 and 160 seconds. The sixth would reach the
        // 300-second cap, but the check below drops the file instead.
        const auto pause = juce::jmin (longestPauseSeconds, 5 * (1 << juce::jmin (entry.attempts, 6)));
        entry.nextTryMs = (wallClock ? wallClock() : juce::Time::currentTimeMillis()) + (juce::int64) pause * 1000;

        if (entry.attempts >= lastAttempt)
        {
            setState (currentKey, BounceState::stuck);
            queue.erase (found);
        }
        else
        {
            setState (currentKey, BounceState::retry);
        }
    }

    // Cleared after success and failure alike, since a key left here would keep every other file
    // from starting.
    currentKey = {};
    currentFile = juce::File();

    // A result that belongs to someone else stays in the client for them to read.
    if (ours)
        client.clearLastResult();

    currentRequest = 0;
    notifyChanged();
}

void BounceWatcher::moveToUploaded (const juce::String& key, const juce::File& file, const juce::String& token,
                                    bool notify)
{
    const auto link = getStore().getValue (storeKey (key, "link"));
    const auto name = file.getFileNameWithoutExtension();
    const auto lossyFormat = lossyFormatOf (file);

    if (file.existsAsFile())
    {
        // Never over a file already there, also one made at the last moment: the next "(n)" then.
        const auto uploaded = root.getChildFile ("Uploaded");
        // If "Mix.wav" is taken, the loop tries "Mix (2).wav", then "Mix (3).wav", up to 9999.
        auto target = uploaded.getChildFile (file.getFileName());

        for (int n = 2; n < 10000; ++n)
        {
            if (! target.exists())
            {
                const auto moved = korvid::renameWithoutReplacing (file.getFullPathName().toStdString(),
                                                                   target.getFullPathName().toStdString());

                if (moved != korvid::RenameOutcome::targetExists)
                    break; // a failed move is not reported
            }

            target = uploaded.getChildFile (name + " (" + juce::String (n) + ")" + file.getFileExtension());
        }
    }

    // Reached whether or not the file could be moved: its link exists, so a file still in
    // "Bounced" must not be queued again.
    setState (key, BounceState::done);
    getStore().setValue ("sentCount", getSentCount() + 1);
    getStore().saveIfNeeded();

    if (notify && sent)
        sent (name, link, token, lossyFormat);
}

// Finishes files whose link was saved but whose move was not recorded. They add to the sent count,
// but the sent callback stays silent for them.
void BounceWatcher::recoverUploaded()
{
    for (const auto& file : bouncedOf (root).findChildFiles (juce::File::findFiles, false))
    {
        if (! isAudioFile (file))
            continue;

        if (const auto key = keyOf (file); key && stateOf (*key) == BounceState::uploaded)
            moveToUploaded (*key, file, getStore().getValue (storeKey (*key, "token")), false);
    }
}
