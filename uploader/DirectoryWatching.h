#pragma once
// The process's one watcher of the Bounced folder: its thread wakes on every change there and asks
// the message thread to run a callback (which rescans the folder). However fast the changes come,
// at most one such call waits on the message thread at a time.

#include <juce_core/juce_core.h>

#include <functional>

/** Message thread. Stops any watcher that runs, then watches folder; false (and no callback kept)
    when the folder cannot be watched. */
bool startDirectoryWatcher (const juce::File& folder, std::function<void()> callback);

/** Message thread. Stops the watcher and drops the callback; a call already posted finds none. */
void stopDirectoryWatcher();
