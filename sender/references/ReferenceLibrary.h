#pragma once
// The reference library: copies of dropped references in "References" inside the music folder,
// each content stored once under its 32-digit hash, recorded in ".calvane-index.json", and the
// saved sets of references in "sets.json" beside it. Everything takes the library folder, which
// the message thread resolves from the settings (referencesFolder); imports run on the engine's
// pool thread and serialise their index changes across processes with the folder's lock.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <optional>
#include <vector>

namespace korvid
{
namespace LibraryFileNames
{
    inline constexpr auto index = ".calvane-index.json";
    inline constexpr auto sets = "sets.json";
}

/** The copy of that name in the library folder. A name is one plain file name: empty, ".", ".."
    or one holding a "/" gives an empty File, as does an empty folder. */
juce::File libraryFile (const juce::File& libraryFolder, const juce::String& libraryName);

/** The index, "sets.json", dot files and "*.part" temporaries: never references. */
bool isLibraryBookkeepingFile (const juce::String& fileName);

/** Two 64-bit FNV-1a hashes of the file's bytes, as 32 lower-case hexadecimal digits; empty when it
    cannot be read whole or the cancel flag is set. */
juce::String hashLibraryFile (const juce::File& file, const std::atomic<bool>& cancel);

/** The library copy of the source: the one already there with the same content, else a new copy
    under the source's name (or "stem (n).ext" when that is taken). An empty File when there is no
    library, the source is empty or missing, or the copy fails. Progress goes to 0.5. */
juce::File importIntoLibrary (const juce::File& libraryFolder, const juce::File& source,
                              std::atomic<float>& progress, const std::atomic<bool>& cancel);

struct LibraryIndexEntry
{
    juce::String hash;
    juce::String name;
    juce::int64 size = 0;
    juce::int64 modified = 0; // milliseconds since 1970

    bool operator== (const LibraryIndexEntry& other) const
    {
        return hash == other.hash && name == other.name && size == other.size && modified == other.modified;
    }
};

std::vector<LibraryIndexEntry> parseLibraryIndex (const juce::String& text);
std::vector<LibraryIndexEntry> readLibraryIndex (const juce::File& indexFile);
/** Written whole to a "*.part" file beside it first, then renamed over the old one. */
bool writeLibraryIndex (const juce::File& indexFile, const std::vector<LibraryIndexEntry>& entries);

/** A saved set: library names for slots 0, 1 and 2 and the carried fourth; empty for empty slots. */
struct ReferenceSet
{
    juce::String name;
    std::array<juce::String, 4> refs;

    bool operator== (const ReferenceSet& other) const { return name == other.name && refs == other.refs; }
};

std::vector<ReferenceSet> parseSets (const juce::String& text);
std::vector<ReferenceSet> readSets (const juce::File& libraryFolder);
std::optional<ReferenceSet> findSet (const juce::File& libraryFolder, const juce::String& name);
/** Replaces every set of exactly that name, else appends; false for a blank name. */
bool saveNamedSet (const juce::File& libraryFolder, const ReferenceSet& set);
/** False for a blank or taken new name, or when no set has the old one. */
bool renameNamedSet (const juce::File& libraryFolder, const juce::String& oldName, const juce::String& newName);
bool writeSets (const juce::File& libraryFolder, const std::vector<ReferenceSet>& sets);
}
