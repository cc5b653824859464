/*
 * Carries the link options between the panel, the bounce watcher's fields and the shared settings.
 * A panel choice reaches the watcher first and is then written from there, so the file gets the
 * same days, burn and digits-only PIN that the watcher holds.
 */
#include "LinkDefaults.h"

#include "BounceWatcher.h"
#include "SettingsReload.h"

#include "shared/SharedSettings.h"

namespace keys = korvid::SettingsKeys;

// Index -1 becomes 0 and 9 becomes 3, so the result can index the table directly.
int clampExpiryIndex (int index) noexcept
{
    return juce::jlimit (0, (int) std::size (expiryChoices) - 1, index);
}

juce::String pinDigits (const juce::String& text)
{
    return text.retainCharacters ("0123456789");
}

void loadLinkDefaults (BounceWatcher& watcher, const juce::PropertiesFile& settings)
{
    watcher.expiryDays = settings.getIntValue (keys::bounceExpiryDays, 7);
    watcher.burn = settings.getBoolValue (keys::bounceBurn, false);
    watcher.pin = settings.getValue (keys::bouncePin);
    watcher.download = settings.getBoolValue (keys::bounceDownload, false);
    watcher.copyLink = settings.getBoolValue (keys::bounceCopyLink, false);
}

void applyLinkOptions (BounceWatcher& watcher, juce::PropertiesFile* settings, int expiryIndex,
                       const juce::String& pinText, bool download, bool copyLink)
{
    // One row sets both values: index 3 gives 1 day with burn on.
    const auto& choice = expiryChoices[clampExpiryIndex (expiryIndex)];
    watcher.expiryDays = choice.days;
    watcher.burn = choice.burn;
    watcher.pin = pinDigits (pinText);
    watcher.download = download;
    watcher.copyLink = copyLink;

    if (settings == nullptr)
        return;

    // Must come before the new values are written: the reload replaces everything in memory and
    // would discard them, while saving without it could undo another program's changes.
    reloadSharedSettings (*settings);
    saveLinkDefaults (watcher, *settings, expiryIndex);
    settings->save();
}

void saveLinkDefaults (const BounceWatcher& watcher, juce::PropertiesFile& settings, int expiryIndex)
{
    settings.setValue (keys::bounceCopyLink, watcher.copyLink);
    settings.setValue (keys::bounceExpiryIdx, clampExpiryIndex (expiryIndex));
    settings.setValue (keys::bounceExpiryDays, watcher.expiryDays);
    settings.setValue (keys::bounceBurn, watcher.burn);
    settings.setValue (keys::bouncePin, watcher.pin);
    settings.setValue (keys::bounceDownload, watcher.download);
}
