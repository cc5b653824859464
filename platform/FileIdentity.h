#pragma once
// Which file a path names, as a number that stays with the file through renames and moves within
// its file system, and that a later file does not get when the first one's inode is handed on.

#include <cstdint>
#include <optional>
#include <string>

namespace korvid
{
/** The file's inode mixed with its birth time (or, where the file system keeps none, with the
    inode's generation number); never 0. Nothing when neither can be read. */
std::optional<std::uint64_t> fileIdentity (const std::string& path);
} // namespace korvid
