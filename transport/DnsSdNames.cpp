/*
 * Turns a free-form studio name into a DNS-SD instance name and back into display text. On the way
 * out, instanceLabel limits the raw name and instanceName escapes it and appends the service type;
 * displayName reverses this for browsers. The functions share no state.
 */
#include "DnsSdNames.h"

#include "MdnsWire.h"

namespace korvid::dnssd
{
namespace
{
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool continuesCharacter (char c) noexcept
{
    return ((unsigned char) c & 0xc0) == 0x80;
}
} // namespace

std::string instanceLabel (std::string_view name)
{
    if (name.size() > dns::maxLabelBytes)
    {
        // name[cut] is the first byte dropped. With a two-byte character at indexes 62 and 63, cut
        // steps from 63 to 62 and the whole character goes.
        std::size_t cut = dns::maxLabelBytes;

        while (cut > 0 && continuesCharacter (name[cut]))
            --cut;

        name = name.substr (0, cut);
    }

    // Trimming follows the cut because the cut can expose a blank at the end. A name of blanks
    // alone comes out empty.
    while (! name.empty() && isBlank (name.front()))
        name.remove_prefix (1);

    while (! name.empty() && isBlank (name.back()))
        name.remove_suffix (1);

    return std::string (name);
}

std::string escapeLabel (std::string_view label)
{
    std::string text;
    text.reserve (label.size() + 8);

    for (const char c : label)
    {
        if (c == '.' || c == '\\')
            text += '\\';

        text += c;
    }

    return text;
}

std::string unescape (std::string_view text)
{
    std::string plain;
    plain.reserve (text.size());

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;

        plain += text[i];
    }

    return plain;
}

std::string instanceName (std::string_view label)
{
    return escapeLabel (label) + "." + std::string (serviceName);
}

std::string displayName (std::string_view instance)
{
    const bool hasLabel =
        instance.size() > serviceName.size() && instance.substr (instance.size() - serviceName.size()) == serviceName;

    // The extra 1 takes off the dot between label and service name.
    if (hasLabel)
        instance = instance.substr (0, instance.size() - serviceName.size() - 1);

    return unescape (instance);
}
} // namespace korvid::dnssd
