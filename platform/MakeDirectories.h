#pragma once
// Making a folder and its missing parents when other processes may make the same ones at the same
// moment (the framework's own fails when another makes a parent first).

#include <string>

namespace korvid
{
/** Makes path (UTF-8) and every missing parent, each readable as the umask allows; a folder another
    process or thread makes meanwhile counts as made. False when a part of path is not a folder or
    cannot be made. */
bool makeDirectories (const std::string& path);
} // namespace korvid
