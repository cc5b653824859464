/*
 * Finds the library inside the music folder, testing for an empty File first because a child of
 * one would not be empty.
 */
#include "LibraryFolder.h"

#include "shared/MusicFolder.h"

namespace korvid
{
juce::File referencesFolder (juce::ApplicationProperties& settings)
{
    const auto music = musicFolder (settings);
    return music == juce::File() ? juce::File() : music.getChildFile (MusicFolderNames::references);
}
}
