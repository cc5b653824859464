/*
 * Opens the file, appends the bytes with a single write and closes it, reporting success only for
 * the full length.
 */
#include "AppendFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvid
{
bool appendToFile (const std::string& path, std::string_view bytes)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    const auto written = ::write (fd, bytes.data(), bytes.size());
    ::close (fd);
    return written == (ssize_t) bytes.size();
}
} // namespace korvid
