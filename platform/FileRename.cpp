#include "FileRename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace korvid
{
namespace
{
RenameOutcome outcomeOf (int error)
{
    return error == EEXIST  ? RenameOutcome::targetExists
           : error == EXDEV ? RenameOutcome::otherFileSystem
                            : RenameOutcome::failed;
}
} // namespace

RenameOutcome renameWithoutReplacing (const std::string& from, const std::string& to)
{
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return RenameOutcome::renamed;

    // File systems that cannot rename without replacing still refuse to link onto a taken name.
    if (errno != EINVAL && errno != ENOSYS)
        return outcomeOf (errno);

    if (::link (from.c_str(), to.c_str()) != 0)
        return outcomeOf (errno);

    ::unlink (from.c_str());
    return RenameOutcome::renamed;
}
} // namespace korvid
