#include "HostName.h"

#include <unistd.h>

#include <algorithm>

namespace korvid
{
std::string hostLabel()
{
    char name[256] = {};

    if (::gethostname (name, sizeof (name) - 1) != 0)
        name[0] = 0;

    // A DNS label holds at most 63 bytes.
    std::string label (name);
    label = label.substr (0, std::min<std::size_t> (label.find ('.'), 63));
    return label.empty() ? "calvane" : label;
}
} // namespace korvid
