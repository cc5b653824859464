/*
 * Receives uploads into one folder. An Incoming writes to a ".part" file, and commit flushes it
 * and renames it to its final name; an Incoming destroyed without a successful commit removes its
 * partial file.
 */
#include "UploadFiles.h"

#include "Tokens.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvid::service
{
namespace
{
constexpr const char* partialSuffix = ".part";
}

UploadFiles::UploadFiles (std::filesystem::path folder) : root (std::move (folder)) {}

bool UploadFiles::prepare (const std::vector<std::string>& keep, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories (root, ec);

    if (! ec)
        std::filesystem::permissions (root, std::filesystem::perms::owner_all, ec);

    if (ec)
    {
        error = "cannot make the folder " + root.string() + ": " + ec.message();
        return false;
    }

    // Whatever is not listed in keep goes, including partial files left by an earlier run.
    for (const auto& entry : std::filesystem::directory_iterator (root, ec))
    {
        const auto name = entry.path().filename().string();

        if (std::find (keep.begin(), keep.end(), name) == keep.end())
            std::filesystem::remove (entry.path(), ec);
    }

    return true;
}

void UploadFiles::remove (const std::string& storedName) const
{
    std::error_code ec;
    std::filesystem::remove (pathOf (storedName), ec);
}

UploadFiles::Incoming::Incoming (const UploadFiles& files) : folder (files.root), name (makeFileName())
{
    const auto partial = folder / (name + partialSuffix);
    // O_EXCL makes the open fail if the name already exists. A failed open leaves fd negative,
    // which write reports as false and commit as an empty name.
    fd = ::open (partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

UploadFiles::Incoming::~Incoming()
{
    if (! committed)
        discard();
}

bool UploadFiles::Incoming::write (const std::uint8_t* data, std::size_t size)
{
    while (size > 0 && fd >= 0)
    {
        // A single call may take fewer bytes than asked, so the loop moves on by n and tries
        // again.
        const auto n = ::write (fd, data, size);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        data += n;
        size -= std::size_t (n);
        written += n;
    }

    return fd >= 0;
}

std::string UploadFiles::Incoming::commit()
{
    if (fd < 0)
        return {};

    // The data is flushed before the rename, so the final name is not given to content that failed
    // to reach the disk.
    const bool flushed = ::fdatasync (fd) == 0;
    ::close (fd);
    // Cleared so that the destructor's discard does not close the descriptor again when the commit
    // fails.
    fd = -1;

    const auto partial = folder / (name + partialSuffix);

    if (! flushed || ::rename (partial.c_str(), (folder / name).c_str()) != 0)
    {
        ::unlink (partial.c_str());
        return {};
    }

    committed = true;
    return name;
}

void UploadFiles::Incoming::discard()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
    ::unlink ((folder / (name + partialSuffix)).c_str());
}
}
