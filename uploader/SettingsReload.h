#pragma once
// The uploader's reading of the shared settings file that other programs write: a sign-in or
// sign-out made in a plug-in reaches it within a second.

#include <juce_data_structures/juce_data_structures.h>

namespace korvid
{
class ListenLaterClient;
}

/** Replaces every value in memory with what the file holds now; false (nothing changed) when the
    file is missing or cannot be read. */
bool reloadSharedSettings (juce::PropertiesFile& settings);

/** One tick of the 1 s reload: skipped while settings holds unsaved changes; when the file brought
    a sign-in or sign-out, the client refreshes the account. Whether it did. */
bool reloadSharedSettingsTick (juce::PropertiesFile& settings, korvid::ListenLaterClient& client);
