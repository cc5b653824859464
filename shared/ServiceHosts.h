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
/** Where uploads go: KORVID_UPLOAD_URL when it is an https address, or an http one on this
    machine (an account token never goes elsewhere in the clear); else "/api/upload" on the API. */
juce::String uploadUrl();
/** The API host's name alone: the relay lives there. */
juce::String apiHostName();
/** The host names of all three, for what the browser may be sent to. */
std::vector<std::string> allHostNames();
/** Opens address in the browser when it is on one of the three hosts or on this machine; false when
    it is refused or no browser could be started. */
bool openPage (const juce::String& address);
}
