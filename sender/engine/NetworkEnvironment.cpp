/*
 * Reads the network settings from the environment; an unset or unusable port becomes 0, which
 * stands for any free port.
 */
#include "NetworkEnvironment.h"

#include <cstdlib>

namespace korvid
{
int parsePortSetting (const char* text) noexcept
{
    if (text == nullptr)
        return 0;

    while (*text == ' ' || *text == '\t')
        ++text;

    if (*text == '+')
        ++text;

    long value = 0;
    bool anyDigit = false;

    for (; *text >= '0' && *text <= '9'; ++text)
    {
        anyDigit = true;
        value = value * 10 + (*text - '0');

        // Tested after each digit, so value stays below 655360 and a long run of digits can't
        // overflow.
        if (value > 65535)
            return 0;
    }

    return anyDigit ? (int) value : 0;
}

NetworkEnvironment NetworkEnvironment::read()
{
    NetworkEnvironment e;
    e.disabled = std::getenv ("KORVID_NO_NETWORK") != nullptr;
    e.port = parsePortSetting (std::getenv ("KORVID_PORT"));
    e.testTone = std::getenv ("KORVID_TONE") != nullptr;
    return e;
}
}
