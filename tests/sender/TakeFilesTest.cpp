// A finished take's way to its file: the silence trimmed, the names, the WAV read back by
// libsndfile, failures that leave nothing behind, waiting takes moved on, and no take lost when
// several writers name takes alike in one folder.

#include "sender/takes/TakeFiles.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace korvid;
using namespace korvid::test;

namespace
{
constexpr double rate = 48000.0;

/** Interleaved stereo frames built from spans, each of a length and a kind. */
struct TakeBuilder
{
    std::vector<float> frames;
    // A fixed seed gives the same noise on each run, so a failing case can be repeated.
    juce::Random random{ 7 };

    TakeBuilder& zeros (double seconds)
    {
        return add (seconds, [] (juce::Random&, std::size_t) { return 0.0f; });
    }

    /** Uniform noise whose RMS is this many dB below full scale. */
    TakeBuilder& noise (double seconds, double rmsDb)
    {
        // Uniform noise between -p and p has an RMS of p / √3, so the peak is the RMS times √3. At
        // -70 dB the RMS is 0.000316 and the peak 0.00055; at -6 dB the peak is 0.87, still below
        // full scale.
        const auto peak = (float) (std::pow (10.0, rmsDb / 20.0) * std::sqrt (3.0));
        return add (seconds, [peak] (juce::Random& r, std::size_t) { return peak * (2.0f * r.nextFloat() - 1.0f); });
    }

    TakeBuilder& tone (double seconds)
    {
        // The phase of 1 radian makes the first sample 0.42 instead of 0, so the cut of zeros at
        // the ends has nothing to take from a tone, and the expected edges stay exact to the
        // frame.
        return add (
            seconds, [] (juce::Random&, std::size_t i)
            { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / rate + 1.0); });
    }

    // Appends a span and returns the builder, so that spans chain. The index given to sample
    // starts at 0 again for each span.
    template <typename Sample>
    TakeBuilder& add (double seconds, Sample sample)
    {
        const auto n = (std::size_t) std::llround (seconds * rate);

        for (std::size_t i = 0; i < n; ++i)
        {
            frames.push_back (sample (random, i));
            frames.push_back (sample (random, i));
        }

        return *this;
    }

    FrameRange trimmed() const { return trimSilence (frames.data(), frames.size() / 2, rate); }
};

// Seconds as a count of frames, rounded as add rounds them, so that lengths compare exactly: at
// (4.5) is 216000.
std::uint64_t at (double seconds)
{
    return (std::uint64_t) std::llround (seconds * rate);
}

struct ReadBack
{
    SF_INFO info{};
    std::vector<float> frames;
};

ReadBack readWithSndfile (const juce::File& file)
{
    ReadBack r;
    SNDFILE* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &r.info);

    if (sf == nullptr)
        return r;

    r.frames.resize ((size_t) r.info.frames * (size_t) r.info.channels);
    sf_readf_float (sf, r.frames.data(), r.info.frames);
    sf_close (sf);
    return r;
}

juce::Array<juce::File> filesIn (const juce::File& folder)
{
    // Looks at this folder alone and takes any name, hidden ones too, so a leftover temporary file
    // would raise the counts.
    return folder.findChildFiles (juce::File::findFiles, false, "*");
}
} // namespace

//==============================================================================
TEST (TrimSilence, CutsOnlyLongRunsOfNearSilenceAndEveryZeroAtTheEnds)
{
    // The expected values are a start and a length. Five seconds of -70 dB noise and 3 s of tone
    // make 8 s; all but the last 0.5 s of the noise goes, so the take starts at 4.5 s and runs for
    // 3.5 s. Exact zeros go without such a margin.
    const struct
    {
        const char* name;
        TakeBuilder take;
        FrameRange expected;
    } cases[] = {
        { "1.9 s of -70 dB noise before", TakeBuilder().noise (1.9, -70).tone (3), { 0, at (4.9) } },
        { "5 s of -70 dB noise before keeps its last 0.5 s",
          TakeBuilder().noise (5, -70).tone (3),
          { at (4.5), at (3.5) } },
        { "5 s of -70 dB noise after keeps its first 0.5 s", TakeBuilder().tone (3).noise (5, -70), { 0, at (3.5) } },
        { "both ends", TakeBuilder().noise (6, -70).tone (2).noise (6, -75), { at (5.5), at (3) } },
        { "-50 dB hiss is kept", TakeBuilder().noise (5, -50).tone (3), { 0, at (8) } },
        { "zeros at the ends always go", TakeBuilder().zeros (0.25).tone (2).zeros (3), { at (0.25), at (2) } },
        { "under 1 s only loses its zeros",
          TakeBuilder().zeros (0.1).noise (0.8, -70).zeros (0.1),
          { at (0.1), at (0.8) } },
        { "all zeros", TakeBuilder().zeros (3), { 0, 0 } },
        { "nothing", TakeBuilder(), { 0, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto got = c.take.trimmed();
        EXPECT_EQ (got.start, c.expected.start) << c.name;
        EXPECT_EQ (got.length, c.expected.length) << c.name;
    }
}

TEST (TakeNames, AreSafeOnEverySystem)
{
    // Names that Windows reserves get an underscore in either case, and LPT10 is not one of them.
    // Characters that file systems refuse become dashes, control characters vanish, and dots and
    // blanks at the ends go. The long name loses its y's and the blank before them, so shortening
    // must not leave a blank at the end.
    const struct
    {
        juce::String text, expected;
    } cases[] = {
        { "CON", "CON_" },
        { "con", "con_" },
        { "LPT9", "LPT9_" },
        { "LPT10", "LPT10" },
        { "...", "" },
        { " . .hidden. . ", "hidden" },
        { "a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j" },
        { juce::String ("tab\there\x7f") + juce::String::charToString (1), "tabhere" },
        { juce::String::repeatedString ("x", 99) + " " + juce::String::repeatedString ("y", 50),
          juce::String::repeatedString ("x", 99) },
        { "studio \u00e9t\u00e9", "studio \u00e9t\u00e9" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (sanitiseFileName (c.text), c.expected) << c.text;

    // JUCE counts months from 0, so 2 is March.
    const juce::Time time (2025, 2, 5, 9, 7, 0, 0, true);
    EXPECT_EQ (makeTakeName ("my studio", time), "my studio");
    // Nothing is left of this title without its dots and blanks, so the time names the take, with
    // a dot for the colon a file name may not hold.
    EXPECT_EQ (makeTakeName (". . .", time), "untitled 5 Mar 09.07");
    EXPECT_EQ (defaultTakeTitle (time), "orvo - 05 Mar 09:07");
}

TEST (TakeNames, TheFirstFreeNameIsNumbered)
{
    TempFolder folder;
    EXPECT_EQ (uniqueTakeName (folder.get(), "mix"), folder / "mix.wav");

    (folder / "mix.wav").create();
    EXPECT_EQ (uniqueTakeName (folder.get(), "mix"), folder / "mix (2).wav");

    (folder / "mix (2).wav").create();
    (folder / "mix (4).wav").create();
    // The lowest gap counts, not the highest number plus one: 3 is free although 4 is taken.
    EXPECT_EQ (uniqueTakeName (folder.get(), "mix"), folder / "mix (3).wav");
}

//==============================================================================
TEST (TakeFile, IsATwentyFourBitStereoWavOfTheTrimmedFrames)
{
    TempFolder folder;
    const auto take = TakeBuilder().tone (0.5).noise (0.5, -6);
    const double rate44 = 44100.0;
    // Frames 1000 to 30999 cross the join at frame 24000, so both tone and noise are compared.
    const FrameRange range{ 1000, 30000 };

    const auto file = writeTakeFile (take.frames.data(), range, rate44, folder.get(), "night");
    ASSERT_EQ (file, folder / "night.wav");

    const auto back = readWithSndfile (file);
    EXPECT_EQ (back.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ (back.info.channels, 2);
    EXPECT_EQ (back.info.samplerate, 44100);
    // Fatal on a mismatch, because the loop below indexes the take by what was read back.
    ASSERT_EQ (back.info.frames, (sf_count_t) range.length);

    float worst = 0.0f;

    for (std::size_t i = 0; i < back.frames.size(); ++i)
        worst = std::max (worst, std::abs (back.frames[i] - take.frames[2 * range.start + i]));

    EXPECT_LE (worst, 1.0f / 8388608.0f) << "within one 24-bit step";

    EXPECT_EQ (writeTakeFile (take.frames.data(), range, rate44, folder.get(), "night"), folder / "night (2).wav");
    EXPECT_EQ (filesIn (folder.get()).size(), 2) << "no temporary file is left";
}

TEST (TakeFile, AFailureLeavesNothingBehind)
{
    TempFolder folder;
    const auto take = TakeBuilder().tone (1);
    (folder / "plain").replaceWithText ("a file where a folder should be");

    // A plain file stands where the parent folder should be, so the target folder can't be made.
    EXPECT_EQ (writeTakeFile (take.frames.data(), { 0, at (1) }, rate, (folder / "plain").getChildFile ("Uploaded"), "t"),
               juce::File());
    EXPECT_EQ (writeTakeFile (take.frames.data(), { 0, 0 }, rate, folder.get(), "t"), juce::File());
    EXPECT_EQ (writeTakeFile (take.frames.data(), { 0, at (1) }, std::nan (""), folder.get(), "t"), juce::File());
    // The one file is the plain one made above.
    EXPECT_EQ (filesIn (folder.get()).size(), 1);
}

//==============================================================================
namespace
{
struct WaitingTakes : ::testing::Test
{
    // Order matters here: xdg reads the path of data, so data must be built first. Members are
    // destroyed in reverse, so the folder outlasts the variable.
    TempFolder data, music;
    ScopedEnvironmentVariable xdg{ "XDG_DATA_HOME", data.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable ns{ "KORVID_SETTINGS_NS", "test" };
    TakeBuilder take = TakeBuilder().tone (0.5);

    juce::File writeWaiting (const juce::String& name)
    {
        return writeTakeFile (take.frames.data(), { 0, at (0.5) }, rate, takesWaitingFolder(), name);
    }
};
} // namespace

TEST_F (WaitingTakes, WaitInTheUsersOwnDataFolder)
{
    const auto folder = takesWaitingFolder();
    EXPECT_EQ (folder, data.get().getChildFile ("HalvoryAudio/Takes waiting for the Calvane folder/test"));

    // Climbs from the innermost folder up to data, leaving data itself out: each folder on the way
    // must be open to its owner alone.
    for (auto f = folder; f != data.get(); f = f.getParentDirectory())
    {
        struct stat info
        {
        };
        ASSERT_EQ (::stat (f.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u) << f.getFullPathName();
    }
}

TEST_F (WaitingTakes, MoveOnOnceThereIsAFolderKeepingEveryName)
{
    writeWaiting ("late");
    writeWaiting ("late");
    writeWaiting ("early");
    EXPECT_EQ (countWaitingTakes(), 3);
    EXPECT_EQ (moveWaitingTakes ({}), 1) << "no folder: they wait";

    const auto uploaded = music / "Uploaded";
    uploaded.createDirectory();
    // This name is taken, so the two waiting takes called late must end up as (2) and (3), and
    // this text must survive.
    uploaded.getChildFile ("late.wav").replaceWithText ("a take that was there before");

    EXPECT_EQ (moveWaitingTakes (uploaded), 0);
    EXPECT_EQ (countWaitingTakes(), 0);
    EXPECT_EQ (uploaded.getChildFile ("late.wav").loadFileAsString(), "a take that was there before");

    for (const auto* name : { "late (2).wav", "late (3).wav", "early.wav" })
        EXPECT_EQ (readWithSndfile (uploaded.getChildFile (name)).info.frames, (sf_count_t) at (0.5)) << name;
}

TEST_F (WaitingTakes, MoveAcrossFileSystemsThroughATemporaryCopy)
{
    struct stat shm
    {
    }, here{};

    // A rename can't cross file systems, so this needs a folder on another device than data. The
    // test is skipped when /dev/shm is missing or st_dev is the same for both.
    if (::stat ("/dev/shm", &shm) != 0 || ::stat (data.get().getFullPathName().toRawUTF8(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system here";

    // The process id keeps runs side by side apart. The test doesn't create the folder, so the
    // move has to.
    const juce::File uploaded ("/dev/shm/orvo-uploaded-" + juce::String (::getpid()));
    writeWaiting ("take");
    EXPECT_EQ (moveWaitingTakes (uploaded), 0);
    EXPECT_EQ (filesIn (uploaded).size(), 1) << "no temporary copy is left";
    EXPECT_EQ (readWithSndfile (uploaded.getChildFile ("take.wav")).info.frames, (sf_count_t) at (0.5));
    EXPECT_EQ (countWaitingTakes(), 0);
    // Not a TempFolder, so it is removed by hand; the checks above are EXPECTs, which let the test
    // run on to this line.
    uploaded.deleteRecursively();
}

//==============================================================================
TEST (TakeWriters, ManyWritersOfOneNameKeepEveryTake)
{
    constexpr int perWriter = 25;

    for (const bool locked : { true, false })
    {
        TempFolder runtime, folder;
        ScopedEnvironmentVariable xdg ("XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8());
        const juce::StringArray lockArg{ locked ? "" : "--no-lock" };

        // Two processes and two instances in this one.
        auto writer = [&] (int marker)
        {
            juce::StringArray command{ ORVO_TAKE_WRITER_EXE, folder.get().getFullPathName(), "take",
                                       juce::String (perWriter), juce::String (marker) };

            if (! locked)
                command.add ("--no-lock");

            return startProcess (command);
        };
        auto first = writer (1), second = writer (2);
        std::vector<std::thread> instances;

        for (int marker : { 3, 4 })
            instances.emplace_back (
                [&, marker]
                {
                    for (int i = 0; i < perWriter; ++i)
                    {
                        // Each take carries its own number: marker 3 and i 7 give 3007 / 1e6 =
                        // 0.003007 in all samples.
                        std::vector<float> frames (2 * 4800, (float) (marker * 1000 + i) / 1.0e6f);
                        writeTakeFile (frames.data(), { 0, 4800 }, 48000.0, folder.get(), "take",
                                       locked ? FolderLocking::on : FolderLocking::off);
                    }
                });

        for (auto& t : instances)
            t.join();

        // Checked only after the joins: an early return with threads still joinable would end the
        // program.
        ASSERT_TRUE (first != nullptr && second != nullptr);
        first->waitForProcessToFinish (60000);
        second->waitForProcessToFinish (60000);

        std::set<int> markers;

        for (const auto& f : filesIn (folder.get()))
        {
            const auto back = readWithSndfile (f);
            ASSERT_EQ (back.info.frames, 4800) << f.getFileName();
            // One 24-bit step is about 1.2e-7, far below the 1e-6 between two takes, so rounding
            // gives the exact number back.
            markers.insert ((int) std::lround (back.frames[0] * 1.0e6f));
        }

        // The file count shows that no take replaced another; the set of numbers shows that the
        // files hold 100 different takes.
        EXPECT_EQ (filesIn (folder.get()).size(), 4 * perWriter) << (locked ? "locked" : "unlocked");
        EXPECT_EQ (markers.size(), 4u * perWriter) << (locked ? "locked" : "unlocked");
    }
}
