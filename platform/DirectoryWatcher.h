#pragma once
// Watches one folder (not its sub-folders) for files that appear, go, grow or are written, on a
// thread of its own that sleeps in the kernel between changes. It says only that something
// changed, never what: whoever hears it rescans the folder.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace korvid
{
class DirectoryWatcher
{
public:
    DirectoryWatcher() = default;
    ~DirectoryWatcher();

    /** Starts watching folder; changed runs on the watching thread once per batch of changes (an
        overflow of the kernel's queue counts as one). False when the folder cannot be watched.
        A watcher that runs is stopped first. */
    bool start (const std::string& folder, std::function<void()> changed);

    /** Ends the thread and waits for it; returns at once when it was not running. Never from the
        changed function. */
    void stop();

    /** False once the folder went away (deleted, its file system unmounted): the thread has ended. */
    bool isWatching() const noexcept { return watching.load(); }

private:
    void run (std::function<void()> changed);

    int inotifyFd = -1;
    int wakeFd = -1; // an eventfd that stop() signals
    std::thread thread;
    std::atomic<bool> watching{ false };

    DirectoryWatcher (const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator= (const DirectoryWatcher&) = delete;
};
} // namespace korvid
