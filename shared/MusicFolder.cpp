/*
 * Reads the folder's path from the shared settings, or settles on a default when none is stored. A
 * default is stored only after its subfolders exist, so a failed creation leaves the settings as
 * they were and the next call starts over. A folder that comes back always has its subfolders.
 */
#include "MusicFolder.h"

#include "SharedSettings.h"

namespace korvid
{
namespace
{
juce::File defaultBase()
{
    const auto variable = juce::SystemStats::getEnvironmentVariable ("KORVID_MUSIC_DIR", {});

    // As with XDG's variables, a relative value is ignored.
    if (juce::File::isAbsolutePath (variable))
        return juce::File (variable);

    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}
}

bool makeMusicSubfolders (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    for (const auto* name : { MusicFolderNames::bounced, MusicFolderNames::uploaded, MusicFolderNames::references })
    {
        const auto subfolder = folder.getChildFile (name);

        // Creation can fail because another process made the folder a moment earlier, so what is
        // on disk decides.
        if (subfolder.createDirectory().failed() && ! subfolder.isDirectory())
            return false;
    }

    return true;
}

juce::File musicFolder (juce::ApplicationProperties& properties)
{
    auto* settings = properties.getUserSettings();

    if (settings == nullptr)
        return {};

    // The uploader may have chosen or moved the folder meanwhile.
    settings->reload();
    const auto stored = settings->getValue (SettingsKeys::bounceFolder);

    if (stored.isNotEmpty())
    {
        if (! juce::File::isAbsolutePath (stored))
            return {};

        const juce::File folder (stored);
        // The isDirectory test must come first: creating subfolders also makes missing parents,
        // which would bring back a folder that is gone.
        return folder.isDirectory() && makeMusicSubfolders (folder) ? folder : juce::File();
    }

    const auto base = defaultBase();
    const auto legacy = base.getChildFile (MusicFolderNames::legacyFolder);
    const auto folder = legacy.isDirectory() ? legacy : base.getChildFile (MusicFolderNames::defaultFolder);

    if (! makeMusicSubfolders (folder))
        return {};

    settings->setValue (SettingsKeys::bounceFolder, folder.getFullPathName());
    settings->save();
    return folder;
}
}
