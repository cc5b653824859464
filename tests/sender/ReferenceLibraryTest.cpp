// The reference library on real files: the content hash, imports that store each content once and
// never overwrite, the index found again by scanning, names that stay inside the library, both
// files byte for byte, two importers at once (threads and processes), and the engine's loads
// through the library.

#include "EngineTestSupport.h"

#include "sender/references/LibraryNames.h"
#include "sender/references/ReferenceLibrary.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Being const it stays false whichever thread reads it, so one flag serves the calls that are
// meant to run to their end.
const std::atomic<bool> notCancelled { false };

// getChildFile builds a path without touching the disk, so the result may name a file that does
// not exist yet.
juce::File operator/ (const juce::File& folder, const juce::String& name)
{
    return folder.getChildFile (name);
}

// The null line ending makes JUCE write the text as it stands, with no byte order mark, so hashes
// and lengths follow directly from the string. An existing file is replaced, and the file is
// returned so that calls can be nested.
juce::File writeBytes (const juce::File& file, const juce::String& text)
{
    file.replaceWithText (text, false, false, nullptr);
    return file;
}

// Each test gets its own root with the library and a source folder side by side. The root must
// stay declared first, because the two paths are built from it when the members are initialised.
struct ReferenceLibraryTest : ::testing::Test
{
    TempFolder root;
    const juce::File library = root / "References";
    const juce::File elsewhere = root / "elsewhere";
    std::atomic<float> progress { 0.0f };

    void SetUp() override
    {
        ASSERT_TRUE (library.createDirectory());
        ASSERT_TRUE (elsewhere.createDirectory());
    }

    juce::File import (const juce::File& source) { return importIntoLibrary (library, source, progress, notCancelled); }

    // Hidden files are listed too, so the index and any temporary left behind show up in
    // comparisons. The order of a directory scan is unspecified, hence the sort; it is
    // case-sensitive and puts names starting with a dot before letters.
    juce::StringArray libraryNames() const
    {
        juce::StringArray names;

        for (const auto& file : library.findChildFiles (juce::File::findFiles, false, "*"))
            names.add (file.getFileName());

        names.sort (false);
        return names;
    }
};
}

TEST (LibraryHash, TwoFnv1aChainsOverTheBytes)
{
    // The result is 32 hex digits, 16 for each chain. Empty content leaves both starting values as
    // they are: cbf29ce484222325, then the same number with its 32-bit halves swapped,
    // 84222325cbf29ce4.
    TempFolder folder;

    // python3: the 64-bit FNV-1a of the bytes, then the same from the other basis with each byte ^ 0x5a.
    for (const auto& [text, expected] : { std::pair { "", "cbf29ce48422232584222325cbf29ce4" },
                                          std::pair { "a", "af63dc4c8601ec8c789e98398d408eed" },
                                          std::pair { "foobar", "85944171f73967e85898110f022c12f1" } })
        EXPECT_EQ (hashLibraryFile (writeBytes (folder / "f", text), notCancelled), expected) << '"' << text << '"';

    // The file still holds "foobar" from the last pass above, so the empty result comes from the
    // cancel alone. An absent file gives the same empty string, so a caller cannot tell the two
    // apart by it.
    const std::atomic<bool> cancelled { true };
    EXPECT_EQ (hashLibraryFile (folder / "f", cancelled), "");
    EXPECT_EQ (hashLibraryFile (folder / "absent", notCancelled), "");
}

TEST (LibraryNames, ANameIsOnePlainFileNameInsideTheLibrary)
{
    // This folder need not exist: the answers depend on the name and the path alone.
    const juce::File folder ("/music/References");

    // These would name the folder itself, its parent, a file in a subfolder or a path elsewhere;
    // each gives the empty File.
    for (const auto* refused : { "", ".", "..", "../settings.xml", "a/b.wav", "/etc/passwd" })
        EXPECT_EQ (libraryFile (folder, refused), juce::File()) << refused;

    EXPECT_EQ (libraryFile (folder, "mix.wav"), juce::File ("/music/References/mix.wav"));
    // JUCE takes a path starting with a tilde as absolute on POSIX systems, so passing this name
    // straight to getChildFile would leave the library.
    EXPECT_EQ (libraryFile (folder, "~mix.wav"), juce::File ("/music/References/~mix.wav")) << "no home folder";
    // Two dots are refused as a whole name, not as the start of a longer one.
    EXPECT_EQ (libraryFile (folder, "..mix.wav"), juce::File ("/music/References/..mix.wav"));
    EXPECT_EQ (libraryFile (juce::File(), "mix.wav"), juce::File());
}

TEST_F (ReferenceLibraryTest, OneContentIsStoredOnceWhateverItsNameOrFolder)
{
    // This content comes back below under the same name, under another name and from inside the
    // library, and each import must return this first copy.
    const auto source = writeBytes (elsewhere / "mix.wav", "RIFF one");
    const auto copy = import (source);
    EXPECT_EQ (copy, library / "mix.wav");
    EXPECT_EQ (copy.loadFileAsString(), "RIFF one");
    // A finished import leaves progress at one half, so a value of 1 cannot serve as the sign that
    // it is done.
    EXPECT_FLOAT_EQ (progress.load(), 0.5f);

    EXPECT_EQ (import (source), copy) << "the same file again";
    EXPECT_EQ (import (writeBytes (elsewhere / "renamed.wav", "RIFF one")), copy) << "a renamed copy";
    // Without this case a library file imported again would find its own name taken and be stored
    // a second time as "mix (2).wav".
    EXPECT_EQ (import (copy), copy) << "a library file is used in place";
    EXPECT_EQ (libraryNames(), juce::StringArray ({ ".calvane-index.json", "mix.wav" }));
    // Four imports ran, yet the index has one entry: finding a known content must not append
    // another.
    EXPECT_EQ (readLibraryIndex (library / ".calvane-index.json").size(), 1u);
}

TEST_F (ReferenceLibraryTest, OtherContentUnderATakenNameGetsTheNextNumber)
{
    import (writeBytes (elsewhere / "mix.wav", "first"));
    // The source lies in another folder but has the same file name. Numbering starts at 2 and goes
    // before the extension, so the file type can still be told from the name.
    const auto second = import (writeBytes (root / "mix.wav", "second"));
    EXPECT_EQ (second, library / "mix (2).wav");
    EXPECT_EQ (second.loadFileAsString(), "second");
    EXPECT_EQ ((library / "mix.wav").loadFileAsString(), "first");
}

TEST_F (ReferenceLibraryTest, ARecordedNameWhoseFileNowHoldsOtherContentIsLeftIntact)
{
    const auto source = writeBytes (elsewhere / "mix.wav", "the first take");
    import (source);
    // The index still maps the first content's hash to mix.wav. An import that trusted the entry
    // without looking at the file would return the wrong audio.
    writeBytes (library / "mix.wav", "overwritten by hand");

    const auto copy = import (source);
    // The recorded name is occupied by content that must be kept, so the source is stored afresh
    // under the next free number, as with any taken name.
    EXPECT_EQ (copy, library / "mix (2).wav");
    EXPECT_EQ (copy.loadFileAsString(), "the first take");
    EXPECT_EQ ((library / "mix.wav").loadFileAsString(), "overwritten by hand");
}

TEST_F (ReferenceLibraryTest, ALostIndexIsRebuiltByScanningFilesOfTheSameLength)
{
    // "content A" and "content B" are both 9 bytes long and "content longer" is 14. A 9-byte
    // source therefore has two candidates in the scan, and the third file can be ruled out by its
    // length.
    const auto copy = import (writeBytes (elsewhere / "mix.wav", "content A"));
    writeBytes (library / "other.wav", "content B");
    writeBytes (library / "longer.wav", "content longer");
    // From here the files themselves are the one record of what the library holds.
    ASSERT_TRUE ((library / ".calvane-index.json").deleteFile());

    EXPECT_EQ (import (writeBytes (elsewhere / "again.wav", "content A")), copy);
    const auto entries = readLibraryIndex (library / ".calvane-index.json");
    ASSERT_FALSE (entries.empty());

    // Files of that length hashed on the way are recorded under their own hashes.
    for (const auto& entry : entries)
    {
        // An entry for this file would mean that the scan had hashed a file whose length already
        // ruled it out.
        EXPECT_NE (entry.name, "longer.wav");
        EXPECT_EQ (entry.hash, hashLibraryFile (library / entry.name, notCancelled)) << entry.name;
    }

    // The scan may meet other.wav before or after mix.wav, so the number of entries is left open.
    // The match is recorded last in either case.
    EXPECT_EQ (entries.back().name, "mix.wav");
}

TEST_F (ReferenceLibraryTest, ACopyOfTheOlderNamingIsFoundByItsHashAndShownWithout)
{
    const auto content = "older content";
    const auto hash = hashLibraryFile (writeBytes (root / "probe", content), notCancelled);
    // The older form carries the hash in square brackets before the extension. It is written in
    // upper case here, while hashLibraryFile returns lower case, so the comparison must ignore
    // case.
    const auto older = writeBytes (library / ("mix [" + hash.toUpperCase() + "].wav"), content);

    // The older file is used where it is, without being renamed or copied to a plain "mix.wav".
    EXPECT_EQ (import (writeBytes (elsewhere / "mix.wav", content)), older);
    EXPECT_EQ (libraryDisplayName (older.getFileName()), "mix.wav");
    EXPECT_EQ (readLibraryIndex (library / ".calvane-index.json").size(), 1u) << "and now in the index";
}

TEST_F (ReferenceLibraryTest, TemporariesOlderThanAnHourAreRemovedByTheNextImport)
{
    const auto stale = writeBytes (library / ".import 0123.part", "stale");
    const auto fresh = writeBytes (library / ".import 4567.part", "fresh");
    // The times are set after both files are written, since writing would renew them. 61 and 59
    // minutes lie on either side of the limit of an hour.
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (61));
    fresh.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (59));

    import (writeBytes (elsewhere / "mix.wav", "new"));
    EXPECT_FALSE (stale.exists());
    // A young temporary could belong to an import still running in another process, so it must
    // survive this one.
    EXPECT_TRUE (fresh.exists());
    EXPECT_EQ (libraryNames(), juce::StringArray ({ ".calvane-index.json", ".import 4567.part", "mix.wav" }));
}

TEST_F (ReferenceLibraryTest, FailedImportsLeaveNothingBehind)
{
    // The flag is set before the import starts, so this covers a cancel at the outset and not one
    // in the middle of a copy.
    const std::atomic<bool> cancelled { true };
    const auto source = writeBytes (elsewhere / "mix.wav", "content");

    EXPECT_EQ (importIntoLibrary (library, source, progress, cancelled), juce::File());
    EXPECT_EQ (importIntoLibrary (juce::File(), source, progress, notCancelled), juce::File()) << "no library";
    // Empty content counts as a failure, although hashLibraryFile gives a hash for it.
    EXPECT_EQ (import (writeBytes (elsewhere / "empty.wav", "")), juce::File());
    EXPECT_EQ (import (elsewhere / "absent.wav"), juce::File());
    // The check follows all four failures, so none of them may leave a copy, a temporary or even
    // an index.
    EXPECT_TRUE (libraryNames().isEmpty());
}

TEST_F (ReferenceLibraryTest, BothFilesAreWrittenAsStoredByteForByte)
{
    // 5000000000 does not fit in 32 bits, so a size narrowed to int on its way to the file would
    // show up here. The second entry has a zero time, which must be written out and not dropped.
    ASSERT_TRUE (writeLibraryIndex (library / ".calvane-index.json",
                                    { { "0123456789abcdef0123456789abcdef", "mix.wav", 5000000000, 1766700000123 },
                                      { "fedcba9876543210fedcba9876543210", "b (2).flac", 12, 0 } }));
    // The text fixes the order of the keys, the two-space indent, the CRLF line ends and the
    // absence of a final line break. A change to any of these changes the stored format.
    EXPECT_EQ ((library / ".calvane-index.json").loadFileAsString(), juce::String (
        "{\r\n"
        "  \"version\": 1,\r\n"
        "  \"copies\": [\r\n"
        "    {\r\n"
        "      \"hash\": \"0123456789abcdef0123456789abcdef\",\r\n"
        "      \"name\": \"mix.wav\",\r\n"
        "      \"size\": 5000000000,\r\n"
        "      \"modified\": 1766700000123\r\n"
        "    },\r\n"
        "    {\r\n"
        "      \"hash\": \"fedcba9876543210fedcba9876543210\",\r\n"
        "      \"name\": \"b (2).flac\",\r\n"
        "      \"size\": 12,\r\n"
        "      \"modified\": 0\r\n"
        "    }\r\n"
        "  ]\r\n"
        "}"));

    // JUCE writes characters beyond ASCII as \u escapes.
    const auto accented = juce::String (juce::CharPointer_UTF8 ("c \xc3\xa9.wav"));
    // The empty second ref must be written as an empty string: leaving it out would move the later
    // refs up by one position. The bytes c3 a9 are the UTF-8 form of U+00E9.
    ASSERT_TRUE (writeSets (library, { { "live set", { "a.wav", "", accented, "d.wav" } } }));
    EXPECT_EQ ((library / "sets.json").loadFileAsString(), juce::String (
        "{\r\n"
        "  \"sets\": [\r\n"
        "    {\r\n"
        "      \"name\": \"live set\",\r\n"
        "      \"refs\": [\r\n"
        "        \"a.wav\",\r\n"
        "        \"\",\r\n"
        "        \"c \\u00e9.wav\",\r\n"
        "        \"d.wav\"\r\n"
        "      ]\r\n"
        "    }\r\n"
        "  ]\r\n"
        "}"));

    EXPECT_EQ (libraryNames(), juce::StringArray ({ ".calvane-index.json", "sets.json" })) << "no temporary left";
    // Reading turns the escape back into the character, so the name still matches the file on
    // disk.
    EXPECT_EQ (findSet (library, "live set")->refs[2], accented);
}

TEST_F (ReferenceLibraryTest, ReadingSkipsWhatIsIncompleteAndTakesFourRefs)
{
    // An entry needs both a hash and a name, so the first two are dropped. The third has no
    // modified time and gets 0. The version of 7, where the writer puts 1, does not stop the
    // reading.
    const auto index = parseLibraryIndex (R"({"copies": [{"hash": "", "name": "a"}, {"hash": "h", "name": ""},
        {"hash": "h", "name": "b", "size": 3}], "version": 7})");
    ASSERT_EQ (index.size(), 1u);
    EXPECT_EQ (index[0], (LibraryIndexEntry { "h", "b", 3, 0 }));

    // A set without a name is dropped. Two refs are filled up with empty strings to four, and of
    // five refs the last is cut off.
    const auto sets = parseSets (R"({"sets": [{"name": "", "refs": ["x"]}, {"name": "one", "refs": ["a", "b"]},
        {"name": "five", "refs": ["1", "2", "3", "4", "5"]}]})");
    ASSERT_EQ (sets.size(), 2u);
    EXPECT_EQ (sets[0], (ReferenceSet { "one", { "a", "b", "", "" } }));
    EXPECT_EQ (sets[1], (ReferenceSet { "five", { "1", "2", "3", "4" } }));

    // Each text goes through both parsers: empty, the wrong kind at the top, a number or an object
    // where an array belongs, and no JSON at all. The answer is an empty list in each case.
    for (const auto* text : { "", "[]", "{\"sets\": 3}", "{\"copies\": {\"hash\": \"h\"}}", "nonsense" })
    {
        EXPECT_TRUE (parseSets (text).empty()) << text;
        EXPECT_TRUE (parseLibraryIndex (text).empty()) << text;
    }
}

TEST_F (ReferenceLibraryTest, SetsAreSavedOnceByNameAndRenamedOnlyOntoFreeNames)
{
    EXPECT_FALSE (saveNamedSet (library, { "   ", { "a.wav", "", "", "" } }));
    EXPECT_TRUE (saveNamedSet (library, { "one", { "a.wav", "", "", "" } }));
    EXPECT_TRUE (saveNamedSet (library, { "two", { "b.wav", "", "", "" } }));
    // Saving under a name already in use replaces that set, so the count below is 2 and not 3.
    EXPECT_TRUE (saveNamedSet (library, { "one", { "c.wav", "", "", "" } }));
    ASSERT_EQ (readSets (library).size(), 2u);
    EXPECT_EQ (findSet (library, "one")->refs[0], "c.wav");

    // Had the rename gone through, two sets would share a name and findSet could reach just one of
    // them.
    EXPECT_FALSE (renameNamedSet (library, "one", "two")) << "taken";
    EXPECT_FALSE (renameNamedSet (library, "one", " ")) << "blank";
    EXPECT_FALSE (renameNamedSet (library, "absent", "three"));
    EXPECT_TRUE (renameNamedSet (library, "one", "three"));
    EXPECT_FALSE (findSet (library, "one").has_value());
    // The refs move along with the new name.
    EXPECT_EQ (findSet (library, "three")->refs[0], "c.wav");
    EXPECT_FALSE (writeSets (juce::File(), {}));
}

TEST_F (ReferenceLibraryTest, AWriteCutShortLeavesTheOldSetsFile)
{
    // This save runs without a limit and gives the file that has to survive.
    ASSERT_TRUE (saveNamedSet (library, { "kept", { "a.wav", "", "", "" } }));
    const auto before = (library / "sets.json").loadFileAsString();

    // Files may not grow past 64 bytes for a moment: the write fails part of the way.
    std::signal (SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error; by default the signal
    // would end the whole test process.
    rlimit previous {};
    getrlimit (RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Lowering the soft limit alone keeps the hard limit as it was, so an unprivileged process may
    // raise it again afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit holds for the whole process,
    // including test output that goes to a file.
    const bool saved = saveNamedSet (library, { "a much longer name that does not fit", { "b.wav", "", "", "" } });
    // The limit goes back before the signal's default action does, so no write can meet the small
    // limit with the deadly default in force.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, SIG_DFL);

    EXPECT_FALSE (saved);
    // An unchanged file shows that the new text was not written straight over the old one.
    EXPECT_EQ ((library / "sets.json").loadFileAsString(), before);
    EXPECT_EQ (libraryNames(), juce::StringArray ({ "sets.json" })) << "no temporary left";
}

TEST_F (ReferenceLibraryTest, TwoImportersAtOnceLeaveOneCopyAndOneEntry)
{
    for (int round = 0; round < 8; ++round)
    {
        // The sources of all rounds have the same length, 200001 bytes, and differ in the last
        // digit. Copies of earlier rounds thus share the size but not the content.
        const auto source = writeBytes (elsewhere / ("take " + juce::String (round) + ".wav"),
                                        juce::String::repeatedString ("x", 200000) + juce::String (round));
        // Each thread writes its own element, and the elements are read after the joins, so they
        // need no lock.
        juce::File copies[2];
        std::atomic<int> ready { 0 };
        std::vector<std::thread> importers;

        for (auto& copy : copies)
            importers.emplace_back ([&]
            {
                std::atomic<float> ownProgress { 0.0f };
                ++ready;

                // Both threads spin here until the other has arrived, so that the imports start as
                // close together as possible.
                while (ready.load() < 2)
                    std::this_thread::yield();

                copy = importIntoLibrary (library, source, ownProgress, notCancelled);
            });

        for (auto& t : importers)
            t.join();

        EXPECT_EQ (copies[0], copies[1]) << "round " << round;
        // The loser of the race must not end up with a numbered second copy.
        EXPECT_EQ (copies[0].getFileName(), source.getFileName());
    }

    // Eight rounds leave eight copies and the index, nine files in all, with one index entry for
    // each copy.
    EXPECT_EQ (libraryNames().size(), 9) << libraryNames().joinIntoString (", ");
    EXPECT_EQ (readLibraryIndex (library / ".calvane-index.json").size(), 8u);
}

// The other process of the test below, which runs it: imports ORVO_IMPORT_SOURCE into
// ORVO_IMPORT_LIBRARY.
TEST (LibraryImportChild, DISABLED_ImportsWhenAsked)
{
    const auto source = juce::SystemStats::getEnvironmentVariable ("ORVO_IMPORT_SOURCE", {});
    // Running the disabled tests by hand without the variables stops here, before an import is
    // tried on an empty path.
    ASSERT_TRUE (source.isNotEmpty());
    std::atomic<float> progress { 0.0f };
    const juce::File library (juce::SystemStats::getEnvironmentVariable ("ORVO_IMPORT_LIBRARY", {}));
    // A failed expectation gives this process a non-zero exit code, which is how the parent learns
    // of it.
    EXPECT_NE (importIntoLibrary (library, juce::File (source), progress, notCancelled), juce::File());
}

TEST_F (ReferenceLibraryTest, TwoProcessesImportingOneFileLeaveOneCopy)
{
    // Four million bytes make it likely that the two imports overlap, though nothing forces them
    // to.
    const auto source = writeBytes (elsewhere / "mix.wav", juce::String::repeatedString ("y", 4000000));
    // The variables are set before the children start, since that is where they find their paths,
    // and stay in scope until both have been joined.
    const ScopedEnvironmentVariable sourceVariable ("ORVO_IMPORT_SOURCE", source.getFullPathName().toRawUTF8());
    const ScopedEnvironmentVariable libraryVariable ("ORVO_IMPORT_LIBRARY", library.getFullPathName().toRawUTF8());
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    std::vector<std::thread> children;
    ProcessResult results[2];

    // The child test is disabled, so without the first flag the filter would run nothing and the
    // process would still exit with 0.
    for (auto& result : results)
        children.emplace_back ([&] { result = runProcess ({ self, "--gtest_also_run_disabled_tests", "--gtest_filter=LibraryImportChild.*" }); });

    for (auto& child : children)
        child.join();

    for (const auto& result : results)
        EXPECT_EQ (result.exitCode, 0) << result.output;

    EXPECT_EQ (libraryNames(), juce::StringArray ({ ".calvane-index.json", "mix.wav" }));
    EXPECT_EQ (readLibraryIndex (library / ".calvane-index.json").size(), 1u);
}

TEST_F (ReferenceLibraryTest, LoadsPlayTheLibraryCopyWhichTheMessageThreadLocates)
{
    ReferenceEngine engine;
    std::atomic<std::thread::id> askedOn {};
    std::vector<juce::File> loaded;
    // The source below captures this variable by reference, so assigning to it later changes the
    // answer for the next load.
    juce::File folder = library;

    engine.setLibraryFolderSource ([&]
    {
        askedOn = std::this_thread::get_id();
        return folder;
    });
    engine.setReferenceLoader ([&] (const juce::File& file, double rate, const std::atomic<bool>&, std::atomic<float>&)
    {
        loaded.push_back (file);
        return makeReference (sine (rate, 440.0, 0.1, 0.5), rate);
    });
    engine.prepare (48000.0, 480);

    ASSERT_TRUE (engine.loadSlot (0, writeBytes (elsewhere / "mix.wav", "RIFF mix")));
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (askedOn.load(), std::this_thread::get_id()) << "the settings stay on the message thread";
    EXPECT_EQ (loaded.back(), library / "mix.wav");
    EXPECT_EQ (engine.getSlotLibraryName (0), "mix.wav");

    engine.loadSlotFromLibrary (1, "mix.wav");
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (engine.getSlotState (1), SlotState::loaded);
    EXPECT_EQ (loaded.back(), library / "mix.wav");

    // The file does exist, so the missing state comes from the refused name. It is checked without
    // finishJobs, so it must be set within the call itself.
    writeBytes (root / "outside.wav", "RIFF outside");
    engine.loadSlotFromLibrary (1, "../outside.wav");
    EXPECT_EQ (engine.getSlotState (1), SlotState::missing);

    // Without a library the file plays where it is, with no library name.
    folder = juce::File();
    ASSERT_TRUE (engine.loadSlot (2, elsewhere / "mix.wav"));
    ASSERT_TRUE (finishJobs (engine));
    EXPECT_EQ (loaded.back(), elsewhere / "mix.wav");
    EXPECT_EQ (engine.getSlotLibraryName (2), "");
    EXPECT_EQ (engine.getSlotState (2), SlotState::loaded);
}
