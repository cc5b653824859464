#pragma once
// Where the reference library lies: "References" in the music folder. Apart from the library
// itself, as it reads the shared settings, which belong to the message thread.

#include <juce_data_structures/juce_data_structures.h>

namespace korvid
{
/** The music folder's "References", or an empty File when there is no music folder. Message thread. */
juce::File referencesFolder (juce::ApplicationProperties& settings);
}
