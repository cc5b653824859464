#include "SharedSettings.h"

#include "platform/UserSecretBox.h"

#include <sys/stat.h>

namespace korvid
{
namespace
{
juce::File userConfigFolder()
{
    // XDG: a relative XDG_CONFIG_HOME is to be ignored.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

UserSecretBox secretBoxFor (juce::PropertiesFile& settings)
{
    return UserSecretBox (settings.getFile().getSiblingFile ("Korvid.key").getFullPathName().toStdString());
}
}

juce::File sharedSettingsFolder()
{
    juce::String name = "HalvoryAudio";

    if (const char* ns = std::getenv ("KORVID_SETTINGS_NS"))
        name << "-" << juce::String::fromUTF8 (ns);

    return userConfigFolder().getChildFile (name);
}

juce::File makeSharedSettingsFolder()
{
    const auto folder = sharedSettingsFolder();
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);
    return folder;
}

juce::PropertiesFile::Options sharedSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Korvid";
    options.filenameSuffix = ".settings";
    // JUCE on Linux puts a relative folder straight into the home directory; an absolute one is
    // taken as it stands.
    options.folderName = sharedSettingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

void openSharedSettings (juce::ApplicationProperties& settings)
{
    const auto options = sharedSettingsOptions();
    makeSharedSettingsFolder();
    settings.setStorageParameters (options);

    auto* file = settings.getUserSettings();

    if (file == nullptr)
        return;

    // ApplicationProperties also opens a file "common to all users" as the fallback of every read;
    // with our absolute folder that is this very file, loaded once, so a key removed here would
    // still read back from the stale copy. There is no common file.
    file->setFallbackPropertySet (nullptr);

    const auto stored = file->getValue (SettingsKeys::listenLaterToken);

    if (stored.isNotEmpty() && ! UserSecretBox::isProtected (stored.toStdString()))
        writeAccountToken (*file, stored);
}

juce::String readAccountToken (juce::PropertiesFile& settings)
{
    const auto stored = settings.getValue (SettingsKeys::listenLaterToken).toStdString();

    if (stored.empty())
        return {};

    // A value without the marker is a token written before protection existed.
    if (! UserSecretBox::isProtected (stored))
        return juce::String::fromUTF8 (stored.c_str());

    if (const auto token = secretBoxFor (settings).open (stored))
        return juce::String::fromUTF8 (token->data(), (int) token->size());

    return {};
}

bool writeAccountToken (juce::PropertiesFile& settings, const juce::String& token)
{
    settings.reload();

    if (token.isEmpty())
    {
        settings.removeValue (SettingsKeys::listenLaterToken);
        return settings.save();
    }

    const auto sealed = secretBoxFor (settings).protect (token.toStdString());

    if (! sealed)
        return false;

    settings.setValue (SettingsKeys::listenLaterToken, juce::String::fromUTF8 (sealed->c_str()));
    return settings.save();
}

bool SignedInLatch::check (juce::ApplicationProperties& settings)
{
    if (latched.load())
        return true;

    if (auto* file = settings.getUserSettings())
    {
        file->reload();

        if (readAccountToken (*file).isNotEmpty())
            latched = true;
    }

    return latched.load();
}
}
