// Any text as pasted into the receiver's box: a connection always has a host and a port in range,
// and a link never picks the host.

#include "receiver/face/PastedText.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto target = korvid::readPastedText (text, "relay.example", 4242);

    if (target.kind != korvid::PastedTarget::Kind::connect)
        return 0;

    if (target.host.empty() || target.port < 1 || target.port > 65535)
        __builtin_trap();

    const auto trimmed = korvid::trimBlanks (text);
    const bool link = trimmed.size() >= 4 && (trimmed[0] | 0x20) == 'h' && (trimmed[1] | 0x20) == 't'
                      && (trimmed[2] | 0x20) == 't' && (trimmed[3] | 0x20) == 'p';

    if (link
        && (target.host != "relay.example" || target.port != 4242 || target.code.size() < 4
            || target.code.find_first_of ("/?#@") != std::string::npos))
        __builtin_trap();

    return 0;
}
