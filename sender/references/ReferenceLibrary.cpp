/*
 * Imports reference files into a library folder, reusing a copy whose content is already there,
 * and stores the index of copies and the named sets as JSON. An import hashes the source, looks
 * for that content under the folder lock, copies to a temporary file with the lock released, then
 * takes the lock again to repeat the search and rename the copy into place. The index saves
 * rehashing: its word is taken while a file's size and time still agree, and otherwise the content
 * is read. Both JSON files are replaced whole, and unreadable text parses to an empty list.
 */
#include "ReferenceLibrary.h"

#include "LibraryNames.h"

#include "platform/FileRename.h"
#include "platform/FolderLock.h"

#include <cstdio>

namespace korvid
{
namespace
{
constexpr int chunkBytes = 65536;
constexpr int copyBufferBytes = 16384;
constexpr int lockWaitMs = 30000;
constexpr int maxNameTries = 9999;
constexpr juce::int64 stalePartMs = 60 * 60 * 1000;
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;

// Padding to 16 digits fixes the width, so two joined values always make 32 characters and cannot
// run into each other: 0x1f becomes 000000000000001f.
juce::String hex64 (std::uint64_t value)
{
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 16);
}

/** The folder's lock, held for the scope when it can be had within the wait; the steps go on
    without it otherwise, as a stuck lock must not stop every import. */
struct ScopedFolderLock
{
    explicit ScopedFolderLock (const juce::File& folder) : lock (folder.getFullPathName().toStdString())
    {
        lock.enter (lockWaitMs);
    }

    ~ScopedFolderLock() { lock.exit(); }

    FolderLock lock;
};

/** Writes the text whole to a "*.part" file beside the target, then renames it over the target;
    a short write leaves the target as it was. */
bool writeWholeText (const juce::File& target, const juce::String& text)
{
    // The fresh Uuid keeps two writers from sharing a temporary file. Being a sibling keeps the
    // rename within one folder, and in the library the ".part" ending hides a leftover from
    // listings and lets removeStaleTemporaries collect it.
    const auto temporary = target.getSiblingFile (target.getFileName() + " " + juce::Uuid().toString() + ".part");
    const auto bytes = text.getNumBytesAsUTF8();
    bool written = false;

    {
        // The inner scope closes the stream, so the size check and the rename see a finished file.
        juce::FileOutputStream out (temporary);

        if (out.openedOk())
        {
            written = out.write (text.toRawUTF8(), bytes);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    if (written && temporary.getSize() == (juce::int64) bytes
        && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    temporary.deleteFile();
    return false;
}

// Broken text, a top level that is not an object or a missing key gives a value that is no array,
// which the parsers turn into an empty list.
juce::var parseObject (const juce::String& text, const char* arrayKey)
{
    const auto parsed = juce::JSON::parse (text);
    return parsed.isObject() ? parsed.getProperty (arrayKey, {}) : juce::var();
}

//==============================================================================
/** The index as an import sees it, and whether the import changed it. */
struct Index
{
    std::vector<LibraryIndexEntry> entries;
    bool changed = false;

    /** An entry with the same hash and name (any case) gets the file's size and time; else one is
        added. */
    void record (const juce::String& hash, const juce::File& file)
    {
        const auto size = file.getSize();
        const auto modified = file.getLastModificationTime().toMilliseconds();

        for (auto& entry : entries)
        {
            if (entry.hash == hash && entry.name.equalsIgnoreCase (file.getFileName()))
            {
                // Compared before the fields are overwritten; an unchanged entry leaves the flag
                // alone and spares the caller a write.
                changed = changed || entry.size != size || entry.modified != modified;
                entry.size = size;
                entry.modified = modified;
                return;
            }
        }

        entries.push_back ({ hash, file.getFileName(), size, modified });
        changed = true;
    }

    /** Another hash is recorded for a file of this name, size and time. */
    bool vouchesOtherwise (const juce::File& file, const juce::String& hash) const
    {
        // Lets findExistingCopy skip hashing a file whose content is already known to differ. A
        // changed size or time voids that word.
        const auto size = file.getSize();
        const auto modified = file.getLastModificationTime().toMilliseconds();

        for (const auto& entry : entries)
            if (entry.hash != hash && entry.name.equalsIgnoreCase (file.getFileName()) && entry.size == size
                && entry.modified == modified)
                return true;

        return false;
    }
};

// Looks at the folder itself, not its subfolders, and takes every file that is not bookkeeping,
// including those the index does not know.
juce::Array<juce::File> libraryReferences (const juce::File& folder)
{
    juce::Array<juce::File> found;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (! isLibraryBookkeepingFile (file.getFileName()))
            found.add (file);

    return found;
}

/** The copy of content hash with length bytes the library has already, recorded in the index. */
juce::File findExistingCopy (const juce::File& folder, Index& index, const juce::String& hash, juce::int64 length,
                             const std::atomic<bool>& cancel)
{
    // Searches from cheap to costly: index entries with this hash first, then names carrying the
    // hash, then every file of equal length.
    for (const auto& entry : index.entries)
    {
        if (entry.hash != hash)
            continue;

        // An unusable name in the index gives an empty File, which fails the existence test below.
        const auto file = libraryFile (folder, entry.name);

        // Equal size and time are enough to accept the entry unread. If just the time differs, as
        // after a touch, the content is hashed before the file is accepted.
        if (file.existsAsFile() && file.getSize() == length
            && ((entry.size == length && entry.modified == file.getLastModificationTime().toMilliseconds())
                || hashLibraryFile (file, cancel) == hash))
            return file;
    }

    const auto files = libraryReferences (folder);

    // Copies of the older naming carry their hash.
    for (const auto& file : files)
    {
        // The hash in the name is only a hint, so the content must confirm it. The cheap tests
        // stand first to avoid reading files needlessly.
        if (embeddedLibraryHash (file.getFileName()) == hash && file.getSize() == length && length > 0
            && hashLibraryFile (file, cancel) == hash)
        {
            index.record (hash, file);
            return file;
        }
    }

    // Without the index's word, every file of the same length is hashed.
    for (const auto& file : files)
    {
        if (file.getSize() != length || index.vouchesOtherwise (file, hash))
            continue;

        const auto contentHash = hashLibraryFile (file, cancel);

        // Empty means cancelled or not fully read, which says nothing about the content and must
        // not reach the index.
        if (contentHash.isEmpty())
            continue;

        // Recorded even when it is not the wanted content, so that a later import can pass over
        // this file without reading it.
        index.record (contentHash, file);

        if (contentHash == hash)
            return file;
    }

    return {};
}

/** Not a name for this content: the index records it for another. */
bool takenByOther (const Index& index, const juce::String& name, const juce::String& hash)
{
    // The index alone decides, so a recorded name stays reserved for its content even when the
    // file has gone.
    for (const auto& entry : index.entries)
        if (entry.name.equalsIgnoreCase (name) && entry.hash != hash)
            return true;

    return false;
}

/** Moves the temporary file to the first free name; the rename never replaces a file, so a name
    another importer took a moment ago is passed over. */
juce::File moveToFreeName (const juce::File& folder, const Index& index, const juce::File& temporary,
                           const juce::File& source, const juce::String& hash)
{
    const auto stem = source.getFileNameWithoutExtension();
    const auto extension = source.getFileExtension();

    for (int n = 1; n <= maxNameTries; ++n)
    {
        // For kick.wav the tries are "kick.wav", "kick (2).wav", "kick (3).wav" and so on; the
        // extension already includes its dot.
        const auto name = n == 1 ? source.getFileName() : stem + " (" + juce::String (n) + ")" + extension;

        if (takenByOther (index, name, hash))
            continue;

        const auto target = libraryFile (folder, name);

        if (target == juce::File())
            return {};

        const auto outcome = renameWithoutReplacing (temporary.getFullPathName().toStdString(),
                                                     target.getFullPathName().toStdString());

        if (outcome == RenameOutcome::renamed)
            return target;

        // Only a taken name is worth another number. Any other failure ends the search, and the
        // caller deletes the temporary file.
        if (outcome != RenameOutcome::targetExists)
            return {};
    }

    return {};
}

void removeStaleTemporaries (const juce::File& folder)
{
    // Age counts from the last write, so a copy still being written by another importer keeps
    // itself young. Only files untouched for over an hour go.
    const auto now = juce::Time::getCurrentTime().toMilliseconds();

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.part"))
        if (file.getFileName().endsWith (".part") && now - file.getLastModificationTime().toMilliseconds() > stalePartMs)
            file.deleteFile();
}

/** Copies the source to the temporary file; false (and no temporary file) on any failure. */
bool copyInto (const juce::File& temporary, const juce::File& source, std::atomic<float>& progress,
               const std::atomic<bool>& cancel)
{
    bool copied = false;

    {
        // Both streams close with this scope, before the file is deleted here or measured and
        // renamed by the caller.
        juce::FileInputStream in (source);
        juce::FileOutputStream out (temporary, copyBufferBytes);

        if (in.openedOk() && out.openedOk())
        {
            const auto length = in.getTotalLength();
            juce::HeapBlock<char> chunk ((size_t) chunkBytes);
            juce::int64 done = 0;
            copied = true;

            while (copied && ! in.isExhausted())
            {
                const int got = in.read (chunk.get(), chunkBytes);
                // The order matters: a negative count from a failed read must stop the chain
                // before it is cast to an unsigned size for the write.
                copied = ! cancel.load() && got >= 0 && out.write (chunk.get(), (size_t) got);
                done += std::max (got, 0);
                // Copying fills only the first half of the progress range: 3 MB of 4 MB gives
                // 0.375. The maximum guards the division when no length is reported.
                progress = (float) ((double) done / (double) std::max<juce::int64> (1, length) * 0.5);

                // A read that yields nothing before the end is reported would otherwise loop
                // forever.
                if (got == 0)
                    break;
            }

            out.flush();
            copied = copied && out.getStatus().wasOk() && in.getStatus().wasOk();
        }
    }

    if (! copied)
        temporary.deleteFile();

    return copied;
}
}

//==============================================================================
juce::File libraryFile (const juce::File& libraryFolder, const juce::String& libraryName)
{
    // getChildFile would follow "..", an absolute path or "~" out of the library.
    if (libraryFolder == juce::File() || libraryName.isEmpty() || libraryName == "." || libraryName == ".."
        || libraryName.containsChar ('/'))
        return {};

    return juce::File (libraryFolder.getFullPathName() + "/" + libraryName);
}

// The leading dot and the ".part" ending both cover the temporary files of a running import, so it
// is never offered as a reference.
bool isLibraryBookkeepingFile (const juce::String& fileName)
{
    return fileName == LibraryFileNames::index || fileName == LibraryFileNames::sets || fileName.startsWithChar ('.')
           || fileName.endsWith (".part");
}

// Returns 32 hex digits, or an empty string when the file cannot be opened, the run is cancelled
// or the read falls short. Callers must treat empty as unknown, not as a hash.
juce::String hashLibraryFile (const juce::File& file, const std::atomic<bool>& cancel)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};

    // Two 64-bit FNV-style hashes run side by side from different starts, and the second also
    // mixes a constant into each byte so that they diverge. Changing any of these constants would
    // make every hash stored in an index stop matching.
    std::uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    juce::HeapBlock<unsigned char> chunk ((size_t) chunkBytes);
    juce::int64 total = 0;

    for (;;)
    {
        if (cancel.load())
            return {};

        const int got = in.read (chunk.get(), chunkBytes);

        // End of file and a read error both land here; the comparison with the file size after the
        // loop tells them apart.
        if (got <= 0)
            break;

        for (int i = 0; i < got; ++i)
        {
            const std::uint64_t c = chunk[i];
            a = (a ^ c) * fnvPrime;
            b = (b ^ c ^ 0x5au) * fnvPrime;
        }

        total += got;
    }

    if (total != file.getSize())
        return {};

    return hex64 (a) + hex64 (b);
}

// Returns the library's file for this content, or an empty File when the import failed or was
// cancelled.
juce::File importIntoLibrary (const juce::File& folder, const juce::File& source, std::atomic<float>& progress,
                              const std::atomic<bool>& cancel)
{
    if (folder == juce::File() || ! source.existsAsFile() || source.getSize() == 0)
        return {};

    // A file directly in the folder is used as it is, without hashing or an index entry.
    if (source.getParentDirectory() == folder)
        return source;

    const auto hash = hashLibraryFile (source, cancel);

    if (hash.isEmpty())
        return {};

    const auto indexFile = folder.getChildFile (LibraryFileNames::index);
    const auto length = source.getSize();

    {
        // This scope ends before the copying starts, so a long copy does not keep other importers
        // waiting.
        const ScopedFolderLock lock (folder);
        Index index { readLibraryIndex (indexFile) };
        const auto existing = findExistingCopy (folder, index, hash, length, cancel);

        // Hashes learned during a fruitless search are saved too, which spares the next import the
        // same reading.
        if (index.changed)
            writeLibraryIndex (indexFile, index.entries);

        if (existing != juce::File())
            return existing;
    }

    removeStaleTemporaries (folder);

    // Created inside the library so that the final rename stays within one folder.
    const auto temporary = folder.getChildFile (".import " + juce::Uuid().toString() + ".part");

    if (! copyInto (temporary, source, progress, cancel))
        return {};

    // A differing size means the copy does not match what was measured, for instance because the
    // source changed meanwhile; it is then deleted below.
    if (temporary.getSize() == length)
    {
        const ScopedFolderLock lock (folder);
        // Read afresh, since the index seen before the copy may be outdated by now.
        Index index { readLibraryIndex (indexFile) };

        // Another importer may have stored the same content while this one copied.
        if (const auto existing = findExistingCopy (folder, index, hash, length, cancel); existing != juce::File())
        {
            temporary.deleteFile();

            if (index.changed)
                writeLibraryIndex (indexFile, index.entries);

            return existing;
        }

        // Rename and index write share one lock scope with the second search, so an importer
        // waiting for the lock finds both done.
        const auto copy = moveToFreeName (folder, index, temporary, source, hash);

        if (copy != juce::File())
        {
            index.record (hash, copy);
            // The result is not needed for success: without the entry, a later import still finds
            // the file by hashing those of equal length.
            writeLibraryIndex (indexFile, index.entries);
            return copy;
        }
    }

    // Reached when the size differed or no name could be taken, so no failed import leaves its
    // temporary file waiting for the stale sweep.
    temporary.deleteFile();
    return {};
}

//==============================================================================
std::vector<LibraryIndexEntry> parseLibraryIndex (const juce::String& text)
{
    std::vector<LibraryIndexEntry> entries;

    // Kept in a local because getArray returns a pointer into it.
    const auto list = parseObject (text, "copies");

    if (const auto* copies = list.getArray())
    {
        for (const auto& copy : *copies)
        {
            // A missing size or time becomes 0, which cannot match a real file's length, so such
            // an entry leads to hashing rather than blind acceptance.
            LibraryIndexEntry entry { copy.getProperty ("hash", {}).toString(), copy.getProperty ("name", {}).toString(),
                                      (juce::int64) copy.getProperty ("size", 0),
                                      (juce::int64) copy.getProperty ("modified", 0) };

            if (entry.hash.isNotEmpty() && entry.name.isNotEmpty())
                entries.push_back (entry);
        }
    }

    return entries;
}

std::vector<LibraryIndexEntry> readLibraryIndex (const juce::File& indexFile)
{
    // A missing index reads as empty text and so as no entries, which is how a new library begins.
    return parseLibraryIndex (indexFile.loadFileAsString());
}

bool writeLibraryIndex (const juce::File& indexFile, const std::vector<LibraryIndexEntry>& entries)
{
    juce::Array<juce::var> copies;

    for (const auto& entry : entries)
    {
        juce::DynamicObject::Ptr copy (new juce::DynamicObject());
        copy->setProperty ("hash", entry.hash);
        copy->setProperty ("name", entry.name);
        copy->setProperty ("size", entry.size);
        copy->setProperty ("modified", entry.modified);
        copies.add (juce::var (copy.get()));
    }

    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    // The parser does not read this number back.
    root->setProperty ("version", 1);
    root->setProperty ("copies", copies);
    return writeWholeText (indexFile, juce::JSON::toString (juce::var (root.get())));
}

//==============================================================================
std::vector<ReferenceSet> parseSets (const juce::String& text)
{
    std::vector<ReferenceSet> sets;

    const auto list = parseObject (text, "sets");

    if (const auto* saved = list.getArray())
    {
        for (const auto& item : *saved)
        {
            ReferenceSet set;
            set.name = item.getProperty ("name", {}).toString();

            // Sets are found by name, so one without a name could not be reached and is dropped.
            if (set.name.isEmpty())
                continue;

            const auto refList = item.getProperty ("refs", {});

            // The smaller count bounds the loop: surplus refs in the file are ignored, and missing
            // ones leave their places empty.
            if (const auto* refs = refList.getArray())
                for (int i = 0; i < std::min (refs->size(), (int) set.refs.size()); ++i)
                    set.refs[(size_t) i] = refs->getReference (i).toString();

            sets.push_back (set);
        }
    }

    return sets;
}

std::vector<ReferenceSet> readSets (const juce::File& libraryFolder)
{
    if (libraryFolder == juce::File())
        return {};

    return parseSets (libraryFolder.getChildFile (LibraryFileNames::sets).loadFileAsString());
}

// Names compare exactly, case included, unlike the file names in the index.
std::optional<ReferenceSet> findSet (const juce::File& libraryFolder, const juce::String& name)
{
    for (const auto& set : readSets (libraryFolder))
        if (set.name == name)
            return set;

    return std::nullopt;
}

bool saveNamedSet (const juce::File& libraryFolder, const ReferenceSet& newSet)
{
    // A name of blanks alone is refused, but an accepted name is stored untrimmed.
    if (newSet.name.trim().isEmpty())
        return false;

    auto sets = readSets (libraryFolder);
    bool replaced = false;

    for (auto& set : sets)
    {
        if (set.name == newSet.name)
        {
            // Replaced in place, so the set keeps its position in the list; a new name goes to the
            // end.
            set = newSet;
            replaced = true;
        }
    }

    if (! replaced)
        sets.push_back (newSet);

    return writeSets (libraryFolder, sets);
}

bool renameNamedSet (const juce::File& libraryFolder, const juce::String& oldName, const juce::String& newName)
{
    if (newName.trim().isEmpty())
        return false;

    auto sets = readSets (libraryFolder);

    if (sets.empty())
        return false;

    bool renamed = false;

    // Checked before anything changes. Renaming a set to the name it already has also ends here
    // with false.
    for (const auto& set : sets)
        if (set.name == newName)
            return false;

    for (auto& set : sets)
    {
        if (set.name == oldName)
        {
            set.name = newName;
            renamed = true;
        }
    }

    // When no set had the old name, nothing is written.
    return renamed && writeSets (libraryFolder, sets);
}

bool writeSets (const juce::File& libraryFolder, const std::vector<ReferenceSet>& sets)
{
    if (libraryFolder == juce::File())
        return false;

    juce::Array<juce::var> saved;

    for (const auto& set : sets)
    {
        juce::Array<juce::var> refs;

        // Empty refs are written as well, because the position in the list is what ties a ref to
        // its place when parseSets reads it back.
        for (const auto& ref : set.refs)
            refs.add (ref);

        juce::DynamicObject::Ptr item (new juce::DynamicObject());
        item->setProperty ("name", set.name);
        item->setProperty ("refs", refs);
        saved.add (juce::var (item.get()));
    }

    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    root->setProperty ("sets", saved);
    return writeWholeText (libraryFolder.getChildFile (LibraryFileNames::sets), juce::JSON::toString (juce::var (root.get())));
}
}
