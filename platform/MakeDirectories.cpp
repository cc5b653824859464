/*
 * Creates a folder path from the top down with one mkdir per prefix, taking EEXIST as success
 * where a folder stands.
 */
#include "MakeDirectories.h"

#include <cerrno>
#include <sys/stat.h>

namespace korvid
{
namespace
{
bool isFolder (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}
} // namespace

bool makeDirectories (const std::string& path)
{
    if (path.empty())
        return false;

    // Each prefix ending before a separator, then the whole path.
    for (auto end = path.find ('/', 1);; end = path.find ('/', end + 1))
    {
        // "/a//b" gives "/a", "/a/" and "/a//b"; the one ending in a separator is skipped, as its
        // folder was just handled.
        const auto part = path.substr (0, end);

        if (! part.empty() && part.back() != '/' && ::mkdir (part.c_str(), 0777) != 0
            && ! (errno == EEXIST && isFolder (part)))
            return false;

        if (end == std::string::npos)
            return true;
    }
}
} // namespace korvid
