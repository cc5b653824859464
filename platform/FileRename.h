#pragma once
// Renaming a file to a name that must stay free: it never replaces a file that has that name,
// whoever made it a moment ago (the framework's move deletes an existing target first).

#include <string>

namespace korvid
{
enum class RenameOutcome
{
    renamed,
    targetExists,    // to is taken: nothing changed
    otherFileSystem, // from and to lie on different file systems: nothing changed
    failed
};

/** Renames from to to (both UTF-8 paths), only when to does not exist; atomic where the file system
    can say so (renameat2 without replacing), else by a hard link and the removal of from. */
RenameOutcome renameWithoutReplacing (const std::string& from, const std::string& to);
} // namespace korvid
