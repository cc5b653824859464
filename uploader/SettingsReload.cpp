#include "SettingsReload.h"

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"

bool reloadSharedSettings (juce::PropertiesFile& settings)
{
    if (! settings.getFile().existsAsFile())
        return false;

    // JUCE's own reload only adds what it reads, so a key another program removed (a sign-out)
    // would live on here.
    juce::PropertiesFile fresh (settings.getFile(), korvid::sharedSettingsOptions());

    if (! fresh.isValidFile())
        return false;

    const juce::ScopedLock sl (settings.getLock());
    settings.getAllProperties() = fresh.getAllProperties();
    return true;
}

bool reloadSharedSettingsTick (juce::PropertiesFile& settings, korvid::ListenLaterClient& client)
{
    if (settings.needsToBeSaved())
        return false;

    const bool hadToken = korvid::readAccountToken (settings).isNotEmpty();

    if (! reloadSharedSettings (settings) || korvid::readAccountToken (settings).isNotEmpty() == hadToken)
        return false;

    client.refreshAccount();
    return true;
}
