#pragma once
// The per-user music folder that the sender and the uploader share: "Bounced" for new bounces,
// "Uploaded" for sent files and takes, "References" for the reference library. Its path is kept in
// the shared settings file.

#include <juce_data_structures/juce_data_structures.h>

namespace korvid
{
namespace MusicFolderNames
{
    /** The default folder in the user's music folder. */
    inline constexpr auto defaultFolder = "orvo";
    /** The older brand's folder, used when it already exists. */
    inline constexpr auto legacyFolder = "Calvane";
    inline constexpr auto bounced = "Bounced";
    inline constexpr auto uploaded = "Uploaded";
    inline constexpr auto references = "References";
}

/** The music folder, or an empty File when there is none. Message thread only: it reloads the
    settings file first. A stored folder is returned when it exists (and its subfolders can be
    made), never created: one that is gone, or a stored value that is no absolute path, gives no
    folder and stays stored. With nothing stored, the default (in KORVID_MUSIC_DIR when that is an
    absolute path, else in the user's music folder) is created, stored and saved. */
juce::File musicFolder (juce::ApplicationProperties& settings);

/** Creates "Bounced", "Uploaded" and "References" in folder, with any missing parents; false at
    the first that is not a folder afterwards. */
bool makeMusicSubfolders (const juce::File& folder);
}
