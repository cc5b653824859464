#include "DirectoryWatching.h"

#include "platform/DirectoryWatcher.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace
{
korvid::DirectoryWatcher& theWatcher()
{
    static korvid::DirectoryWatcher watcher;
    return watcher;
}

// Replaced and read on the message thread only.
std::unique_ptr<std::function<void()>> heldCallback;

void runHeldCallback()
{
    if (heldCallback != nullptr && *heldCallback)
        (*heldCallback)();
}
} // namespace

bool startDirectoryWatcher (const juce::File& folder, std::function<void()> callback)
{
    stopDirectoryWatcher();

    // A bounce being rendered raises a change on every write: while one call waits, more changes
    // post nothing, and the call clears the mark before it rescans, so no change goes unheard.
    auto outstanding = std::make_shared<std::atomic<bool>> (false);

    const bool started = theWatcher().start (folder.getFullPathName().toStdString(),
                                             [outstanding]
                                             {
                                                 if (! outstanding->exchange (true))
                                                     juce::MessageManager::callAsync (
                                                         [outstanding]
                                                         {
                                                             outstanding->store (false);
                                                             runHeldCallback();
                                                         });
                                             });

    if (started)
        heldCallback = std::make_unique<std::function<void()>> (std::move (callback));

    return started;
}

void stopDirectoryWatcher()
{
    theWatcher().stop();
    heldCallback.reset();
}
