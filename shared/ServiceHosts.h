#pragma once
// Where the web service lives (build settings, the stand-in on loopback by default), and opening
// its pages in the browser.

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
/** Opens address in the browser when it is on one of the three hosts or on this machine; false when
    it is refused or no browser could be started. */
bool openPage (const juce::String& address);
}
