#include "FolderLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvid
{
namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto flockPollInterval = std::chrono::milliseconds (2);

/** The code points of UTF-8 text; a byte that starts no valid sequence stands for itself. */
template <typename Visit>
void forEachCodePoint (const std::string& text, Visit visit)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* end = p + text.size();

    while (p < end)
    {
        const unsigned char lead = *p;
        const int extra = lead >= 0xf0 && lead < 0xf8 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
        std::uint32_t c = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0fu : lead & 0x1fu;
        bool valid = lead >= 0xc0 && lead < 0xf8 && end - p > extra;

        for (int i = 1; valid && i <= extra; ++i)
        {
            valid = (p[i] & 0xc0) == 0x80;
            c = (c << 6) | (p[i] & 0x3fu);
        }

        if (! valid)
        {
            visit ((std::uint32_t) lead);
            ++p;
            continue;
        }

        visit (c);
        p += extra + 1;
    }
}

bool isDirectory (const std::string& path)
{
    struct stat st
    {
    };
    return ::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
}

std::string homeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return home;

    if (const auto* entry = ::getpwuid (::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;

    return "/tmp";
}

/** Makes each missing folder of path below base, readable by the user alone. */
bool makePrivateFolders (const std::string& base, const std::string& below)
{
    auto path = base;
    std::size_t start = 0;

    while (start < below.size())
    {
        const auto slash = below.find ('/', start);
        const auto end = slash == std::string::npos ? below.size() : slash;
        path += "/" + below.substr (start, end - start);
        start = end + 1;

        if (::mkdir (path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }

    return isDirectory (path);
}

/** Where the lock files live: a base that exists and the private folders below it. */
struct LockPlace
{
    std::string base, below;

    std::string folder() const { return base + "/" + below; }
};

LockPlace lockPlace()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && isDirectory (runtime))
        return { runtime, "HalvoryAudio/locks" };

    return { homeFolder(), ".cache/HalvoryAudio/locks" };
}
} // namespace

/** One per lock name in the process: who holds it (one thread, any number of times) and the lock
    file that carries it to other processes while held. */
struct FolderLock::Shared
{
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int count = 0;
    int fd = -1;

    static Shared& forName (const std::string& name)
    {
        static std::mutex registryLock;
        static std::map<std::string, std::unique_ptr<Shared>> registry;

        const std::lock_guard<std::mutex> sl (registryLock);
        auto& entry = registry[name];

        if (entry == nullptr)
            entry = std::make_unique<Shared>();

        return *entry;
    }
};

FolderLock::FolderLock (const std::string& folderPath) : name (nameFor (folderPath)), shared (&Shared::forName (name))
{
}

FolderLock::~FolderLock()
{
    while (depth > 0)
        exit();
}

std::string FolderLock::nameFor (const std::string& folderPath)
{
    std::uint64_t h = 0;

    // Lower case of ASCII letters only: a locale's rules would give two programs two names.
    forEachCodePoint (folderPath,
                      [&h] (std::uint32_t c)
                      {
                          if (c >= 'A' && c <= 'Z')
                              c += 'a' - 'A';

                          h = h * 101u + c;
                      });

    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;

    do
    {
        hex.insert (hex.begin(), digits[h & 15u]);
        h >>= 4;
    } while (h != 0);

    return "Calvane " + hex;
}

std::string FolderLock::lockFolder()
{
    return lockPlace().folder();
}

bool FolderLock::enter (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
    const auto me = std::this_thread::get_id();

    {
        std::unique_lock<std::mutex> sl (shared->mutex);

        if (shared->owner == me)
        {
            ++shared->count;
            ++depth;
            return true;
        }

        if (! shared->released.wait_until (sl, deadline, [this] { return shared->owner == std::thread::id(); }))
            return false;

        shared->owner = me;
    }

    // This thread alone holds the name in the process now; other processes are met through the file.
    int fd = -1;
    const auto place = lockPlace();

    if (makePrivateFolders (place.base, place.below))
        fd = ::open ((place.folder() + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                     S_IRUSR | S_IWUSR);

    bool locked = false;

    while (fd >= 0)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            locked = true;
            break;
        }

        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline)
            break;

        std::this_thread::sleep_for (flockPollInterval);
    }

    const std::lock_guard<std::mutex> sl (shared->mutex);

    if (! locked)
    {
        // A lock file that cannot be had is no lock: never report one.
        if (fd >= 0)
            ::close (fd);

        shared->owner = {};
        shared->released.notify_one();
        return false;
    }

    shared->fd = fd;
    shared->count = 1;
    ++depth;
    return true;
}

void FolderLock::exit()
{
    if (depth == 0)
        return;

    --depth;
    const std::lock_guard<std::mutex> sl (shared->mutex);

    if (--shared->count > 0)
        return;

    ::flock (shared->fd, LOCK_UN);
    ::close (shared->fd);
    shared->fd = -1;
    shared->owner = {};
    shared->released.notify_one();
}
} // namespace korvid
