/*
 * Turns the three build-time addresses into base strings, host names and the list of hosts
 * openPage may send the browser to. uploadUrl also reads the environment at each call.
 */
#include "ServiceHosts.h"

#include "platform/Browser.h"
#include "platform/WebAddress.h"

namespace korvid::ServiceHosts
{
juce::String apiBase() { return ORVO_API_BASE; }
juce::String publicSite() { return ORVO_PUBLIC_SITE; }
juce::String makerSite() { return ORVO_MAKER_SITE; }

juce::String uploadUrl()
{
    if (const char* chosen = std::getenv ("KORVID_UPLOAD_URL"); chosen != nullptr)
    {
        const auto address = parseWebAddress (chosen);

        // The parsed form only decides; the text is returned as given. Anything unparsable or
        // refused falls through to the API's own path.
        if (address && (address->scheme == "https" || (address->scheme == "http" && address->isLoopback())))
            return juce::String::fromUTF8 (chosen);
    }

    return apiBase() + "/api/upload";
}

juce::String apiHostName()
{
    return juce::String (hostOfWebAddress (ORVO_API_BASE));
}

std::vector<std::string> allHostNames()
{
    return { hostOfWebAddress (ORVO_API_BASE), hostOfWebAddress (ORVO_PUBLIC_SITE), hostOfWebAddress (ORVO_MAKER_SITE) };
}

bool openPage (const juce::String& address)
{
    return openInBrowser (address.toStdString(), allHostNames());
}
}
