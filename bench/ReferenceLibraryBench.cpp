// Importing a 200 MB reference into the library (its hash, the copy and the index) beside cp of the
// same file plus one plain read of it, in one run. The files live in a temporary folder that is
// removed at the end.

#include "sender/references/ReferenceLibrary.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
// Decimal megabytes, not a multiple of the 1 MiB chunks it is written in: 190 full chunks make
// 199,229,440 bytes, and the 191st adds the last 770,560.
constexpr juce::int64 fileBytes = 200 * 1000 * 1000;

struct Files
{
    // Declaration order matters: the folder takes its unique name from this member, and source and
    // library are then built from the folder.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File source = folder.getChildFile ("mix.wav");
    juce::File library = folder.getChildFile ("References");

    Files()
    {
        folder.createDirectory();
        juce::FileOutputStream out (source);
        juce::HeapBlock<char> chunk (1 << 20);
        // The fixed seed gives the same bytes on every run.
        juce::Random random (5);

        for (juce::int64 written = 0; written < fileBytes; written += 1 << 20)
        {
            for (int i = 0; i < (1 << 20); ++i)
                chunk[i] = (char) random.nextInt (256);

            out.write (chunk.get(), (size_t) std::min<juce::int64> (1 << 20, fileBytes - written));
        }
    }

    ~Files() { folder.deleteRecursively(); }
};

// Built on the first call and shared by both benchmarks, so the 200 MB are written once, before
// the first timed loop, and removed when the program exits.
Files& files()
{
    static Files f;
    return f;
}

void importTwoHundredMegabytes (benchmark::State& state)
{
    auto& f = files();
    const std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    bool imported = false;

    for (auto _ : state)
    {
        // Untimed, so that each pass imports into an empty library folder.
        state.PauseTiming();
        f.library.deleteRecursively();
        f.library.createDirectory();
        state.ResumeTiming();
        imported = korvid::importIntoLibrary (f.library, f.source, progress, cancel).existsAsFile();
    }

    state.counters["imported"] = imported ? 1.0 : 0.0;
    state.SetBytesProcessed (state.iterations() * fileBytes);
}

void cpAndOnePlainRead (benchmark::State& state)
{
    auto& f = files();
    const auto target = f.folder.getChildFile ("copy.wav");
    // The quotes keep a path with spaces as one argument in the shell that std::system starts.
    const auto command = "cp '" + f.source.getFullPathName() + "' '" + target.getFullPathName() + "'";
    juce::HeapBlock<char> chunk (65536);
    juce::int64 read = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        // Makes cp create its target on each pass instead of overwriting the last one.
        target.deleteFile();
        state.ResumeTiming();

        if (std::system (command.toRawUTF8()) != 0)
            state.SkipWithError ("cp failed");

        juce::FileInputStream in (f.source);
        read = 0;

        // Ends on 0 at the end of the file and on a negative result alike; the total is checked
        // against fileBytes after the loop.
        for (int got; (got = in.read (chunk.get(), 65536)) > 0;)
            read += got;
    }

    state.counters["read_right"] = read == fileBytes ? 1.0 : 0.0;
    state.SetBytesProcessed (state.iterations() * fileBytes);
    target.deleteFile();
}
}

BENCHMARK (importTwoHundredMegabytes)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (cpAndOnePlainRead)->Unit (benchmark::kMillisecond)->Iterations (3);
