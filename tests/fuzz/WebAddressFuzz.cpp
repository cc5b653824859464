// Any text as a web address, as the service's answers and the settings hand them over: what the
// parser takes is whole, and writing it out again reads back the same.

#include "platform/WebAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string url (reinterpret_cast<const char*> (data), size);
    const auto address = korvid::parseWebAddress (url);

    if (! address)
        return 0;

    if (address->host.empty() || address->port < 1 || address->port > 65535 || address->target.empty()
        || address->target.front() != '/' || address->target.find ('#') != std::string::npos
        || address->host.find_first_of ("@/?#") != std::string::npos)
        __builtin_trap();

    auto again = address->scheme + "://" + address->hostAsWritten() + ":" + std::to_string (address->port)
                 + address->target;

    if (! address->fragment.empty())
        again += "#" + address->fragment;

    const auto reread = korvid::parseWebAddress (again);

    if (! reread || reread->scheme != address->scheme || reread->host != address->host || reread->port != address->port
        || reread->target != address->target || reread->fragment != address->fragment
        || reread->isLoopback() != address->isLoopback())
        __builtin_trap();

    return 0;
}
