/*
 * Gives a file a 64-bit number built from its inode and a second value that tells a reused inode
 * apart. The birth time is tried first, since statx returns it in the same call; the inode's
 * generation number needs the file opened and is the fallback. With neither there is no answer.
 */
#include "FileIdentity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvid
{
namespace
{
/** splitmix64's finaliser: every input bit reaches every output bit. */
std::uint64_t mix (std::uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

std::uint64_t combine (std::uint64_t inode, std::uint64_t birth)
{
    // Mixing the inode first keeps a small change in it from being undone by a small change in
    // birth; a result of 0 becomes 1.
    const auto identity = mix (mix (inode) ^ birth);
    return identity != 0 ? identity : 1;
}

std::optional<std::uint32_t> inodeGeneration (const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);

    if (fd < 0)
        return std::nullopt;

    int generation = 0;
    const bool ok = ::ioctl (fd, FS_IOC_GETVERSION, &generation) == 0;
    ::close (fd);
    return ok ? std::optional<std::uint32_t> ((std::uint32_t) generation) : std::nullopt;
}
} // namespace

std::optional<std::uint64_t> fileIdentity (const std::string& path)
{
    struct statx info
    {
    };

    if (::statx (AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0 || (info.stx_mask & STATX_INO) == 0)
        return std::nullopt;

    if ((info.stx_mask & STATX_BTIME) != 0)
        return combine (info.stx_ino, (std::uint64_t) info.stx_btime.tv_sec * 1000000000ull + info.stx_btime.tv_nsec);

    if (const auto generation = inodeGeneration (path))
        return combine (info.stx_ino, *generation);

    return std::nullopt;
}
} // namespace korvid
