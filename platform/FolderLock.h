#pragma once
// The lock on one folder that every writer of names in it takes (takes, the reference library, the
// uploader's moves), so that two writers never pick the same free name. It excludes threads,
// plug-in instances and processes of one user, is re-entrant on one thread, and a process that dies
// lets it go.

#include <cstdint>
#include <string>

namespace korvid
{
class FolderLock
{
public:
    /** The lock on the folder at folderPath (UTF-8); nothing is taken until enter. */
    explicit FolderLock (const std::string& folderPath);
    /** Lets go of what this object still holds. */
    ~FolderLock();

    /** Waits up to timeoutMs (0: tries once) for the lock; true once held. A thread that holds the
        folder's lock already (through any FolderLock) gets it again at once. */
    bool enter (int timeoutMs);
    /** Lets go of one enter of this object; nothing when it holds none. */
    void exit();

    bool isHeld() const noexcept { return depth > 0; }
    const std::string& getName() const noexcept { return name; }

    /** "Calvane " and the folder's hash in lower-case hexadecimal: h = h × 101 + c over the code
        points of the path in lower case, modulo 2^64. Every program of the family names a folder's
        lock by this, so they agree. */
    static std::string nameFor (const std::string& folderPath);

    /** The per-user folder of the lock files: $XDG_RUNTIME_DIR/HalvoryAudio/locks, else
        ~/.cache/HalvoryAudio/locks. */
    static std::string lockFolder();

    struct Shared;

private:
    std::string name;
    Shared* shared;
    int depth = 0;

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;
};
} // namespace korvid
