#pragma once
// Where the web service lives: build settings, the stand-in on loopback by default.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace korvid::ServiceHosts
{
/** Scheme, host and port of the API, without a trailing "/" (e.g. "https://api.example.com"). */
juce::String apiBase();
/** The public site: the studio page and share links. */
juce::String publicSite();
/** The maker's site: the sign-in page. */
juce::String makerSite();
/** The API host's name alone: the relay lives there. */
juce::String apiHostName();
/** The host names of all three, for what the browser may be sent to. */
std::vector<std::string> allHostNames();
}
