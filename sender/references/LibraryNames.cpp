/*
 * Cuts a content hash out of a library name for display, and returns the name whole unless its
 * stem has the exact bracketed form.
 */
#include "LibraryNames.h"

namespace korvid
{
namespace
{
constexpr int hashDigits = 32;
}

juce::String libraryDisplayName (const juce::String& libraryName)
{
    const int dot = libraryName.lastIndexOfChar ('.');
    const auto stem = dot >= 0 ? libraryName.substring (0, dot) : libraryName;
    const auto extension = dot >= 0 ? libraryName.substring (dot) : juce::String();

    // The hash is what lies between the first " [" and the final "]" of the stem.
    const int open = stem.indexOf (" [");

    if (open < 0 || ! stem.endsWithChar (']'))
        return libraryName;

    // The 2 skips " [". A name such as "a [b] [hash].wav" yields "b] [hash" here, fails the test
    // below and stays whole.
    const auto hash = stem.substring (open + 2, stem.length() - 1);

    if (hash.length() != hashDigits || ! hash.containsOnly ("0123456789abcdefABCDEF"))
        return libraryName;

    return stem.substring (0, open) + extension;
}
}
