#pragma once
// Appending whole lines to a log that several threads write: each line goes out in one write on a
// descriptor opened for appending, so the kernel never lets two lines overwrite each other.

#include <string>
#include <string_view>

namespace korvid
{
/** Appends bytes to the file at path (created readable by the user alone when missing) in one
    write; false when the file cannot be opened or the write falls short. */
bool appendToFile (const std::string& path, std::string_view bytes);
} // namespace korvid
