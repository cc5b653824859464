#include "ServiceHosts.h"

#include "platform/Browser.h"

namespace korvid::ServiceHosts
{
juce::String apiBase() { return ORVO_API_BASE; }
juce::String publicSite() { return ORVO_PUBLIC_SITE; }
juce::String makerSite() { return ORVO_MAKER_SITE; }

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
