#pragma once
// How the names of reference library copies read: a copy of an older form, "stem [32 hex
// digits].ext", carries its content's hash in its name, which the face does not show.

#include <juce_core/juce_core.h>

namespace korvid
{
/** The name without an embedded hash ("mix [0123…].wav" reads "mix.wav"); other names as they are. */
juce::String libraryDisplayName (const juce::String& libraryName);
}
