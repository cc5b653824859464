#pragma once
// Whether a file is a cloud-sync placeholder whose bytes are not on this machine yet.

#include <string>

namespace korvid
{
/** Linux's sync clients keep no placeholder files, so every file here is really present: false. */
inline bool isCloudPlaceholder (const std::string&) noexcept
{
    return false;
}
} // namespace korvid
