#include "LibraryNames.h"

namespace korvid
{
namespace
{
constexpr int hashDigits = 32;

/** A name of the older form: the stem before " [", the hash and the extension. */
struct EmbeddedHash
{
    juce::String stem, hash, extension;
};

bool splitEmbeddedHash (const juce::String& libraryName, EmbeddedHash& parts)
{
    const int dot = libraryName.lastIndexOfChar ('.');
    const auto stem = dot >= 0 ? libraryName.substring (0, dot) : libraryName;

    // The hash is what lies between the first " [" and the final "]" of the stem.
    const int open = stem.indexOf (" [");

    if (open < 0 || ! stem.endsWithChar (']'))
        return false;

    const auto hash = stem.substring (open + 2, stem.length() - 1);

    if (hash.length() != hashDigits || ! hash.containsOnly ("0123456789abcdefABCDEF"))
        return false;

    parts = { stem.substring (0, open), hash.toLowerCase(), dot >= 0 ? libraryName.substring (dot) : juce::String() };
    return true;
}
}

juce::String libraryDisplayName (const juce::String& libraryName)
{
    EmbeddedHash parts;
    return splitEmbeddedHash (libraryName, parts) ? parts.stem + parts.extension : libraryName;
}

juce::String embeddedLibraryHash (const juce::String& libraryName)
{
    EmbeddedHash parts;
    return splitEmbeddedHash (libraryName, parts) ? parts.hash : juce::String();
}
}
