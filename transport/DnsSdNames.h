#pragma once
// The names of the stream's DNS-SD service: its type, a studio name made into one instance label,
// and the display name a browser shows for an instance.

#include <string>
#include <string_view>

namespace korvid::dnssd
{
/** The service type the sender advertises and the receiver browses for. */
constexpr std::string_view serviceName = "_korvid._udp.local.";

/** A name as one label: cut to 63 bytes at a character boundary (UTF-8), blanks trimmed. */
std::string instanceLabel (std::string_view utf8Name);

/** A label as dotted text: "." and "\" written "\." and "\\". */
std::string escapeLabel (std::string_view label);
/** Dotted text with its escapes undone. */
std::string unescape (std::string_view text);

/** The instance's full name: its label escaped, ".", the service name. */
std::string instanceName (std::string_view label);

/** What a browser shows for an instance: the label without the service name (escapes undone),
    or the whole name when it does not end in the service name after something. */
std::string displayName (std::string_view instance);
} // namespace korvid::dnssd
