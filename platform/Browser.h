#pragma once
// Opens a web address in the user's default browser through xdg-open, executed directly with the
// address as its one argument: no shell ever sees the address.

#include <string>
#include <vector>

namespace korvid
{
/** Opens url when it is an http(s) address whose host is one of allowedHosts or a loopback host,
    with nothing in it that a shell or a command line could take apart (no blanks, no control
    characters). False when the address is refused or xdg-open could not be executed; xdg-open
    honours $BROWSER. */
bool openInBrowser (const std::string& url, const std::vector<std::string>& allowedHosts);

/** The host part of an http(s) address ("" when it is not one), lower-cased; an IPv6 literal in
    brackets. */
std::string hostOfWebAddress (const std::string& url);
}
