// orvo-engine-run end to end: a FLAC and an MP3 reference at 44.1 kHz loaded into a 48 kHz engine,
// a program played with listening on for a stretch, the output written, the file loudness printed.

#include "Ebur128Peer.h"
#include "EngineTestSupport.h"
#include "ReferenceFiles.h"

#include "sender/references/ReferenceLoading.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Calls the loader directly in the test process, so the result can be set against what the tool
// printed and wrote. The cancel flag stays false and the progress value is dropped.
std::shared_ptr<LoadedReference> loadAt48k (const juce::File& file)
{
    const std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    return loadReference (file, 48000.0, cancel, progress);
}

// Feeds the buffer to one libebur128 state in a single call and gates over that state alone. It
// reads channels 0 and 1, so the audio needs two channels.
double loudnessByLibebur128 (const juce::AudioBuffer<float>& audio)
{
    Ebur128 peer (2, 48000.0);
    peer.add (audio, 0, audio.getNumSamples(), { 0, 1 });
    return integratedOf ({ &peer });
}
}

TEST (EngineDriverTest, PlaysAProgramWithListeningAndPrintsWhatItLoaded)
{
    ReferenceFiles files;
    const auto music = files.wav ("music.wav", 44100, 2, 6.0);
    const auto flac = files.flac ("reference.flac", music);
    const auto mp3 = files.mp3 ("reference.mp3", music);
    const auto programFile = files / "program.wav";
    // 4 s at 48 kHz are 192000 frames. Listening from 1 s to 3 s therefore covers frames 48000 to
    // 144000, the bounds used in the comparisons below.
    const auto program = sine (48000.0, 440.0, 0.2, 4.0);
    writeWav (programFile, program, 48000.0);
    const auto out = files / "out.wav";

    const auto result = runProcess ({ ORVO_ENGINE_RUN_EXE, "--program", programFile.getFullPathName(), "--block", "480",
                                      "--slot", "0=" + flac.getFullPathName(), "--slot", "1=" + mp3.getFullPathName(),
                                      "--listen", "1-3", "--out", out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::Array<juce::var> slots, snapshots, done;

    for (const auto& line : juce::StringArray::fromLines (result.output.trim()))
    {
        // Any event other than "slot" and "done" is counted as a snapshot, so an unexpected line
        // shows up as a wrong count.
        const auto json = juce::JSON::parse (line);
        const auto event = json["event"].toString();
        (event == "slot" ? slots : event == "done" ? done : snapshots).add (json);
    }

    // Two slot lines after loading and two at the end, a snapshot every second, the end.
    ASSERT_EQ (slots.size(), 4) << result.output;
    ASSERT_EQ (done.size(), 1);
    ASSERT_EQ (snapshots.size(), 4);
    EXPECT_TRUE ((bool) snapshots[1]["listening"]) << "listening at 2 s";
    EXPECT_FALSE ((bool) done[0]["listening"]);

    const struct
    {
        int slot;
        juce::File file;
    } references[] = { { 0, flac }, { 1, mp3 } };

    for (const auto& r : references)
    {
        // The first two slot lines are the ones printed after loading, in slot order, so the slot
        // number serves as the index.
        const auto& line = slots.getReference (r.slot);
        EXPECT_EQ ((int) line["slot"], r.slot);
        EXPECT_EQ (line["state"].toString(), "loaded");
        EXPECT_EQ (line["name"].toString(), r.file.getFileName());
        // MP3 codes whole frames of 1152 samples, about 26 ms at 44.1 kHz, so the length can't be
        // expected to match to the sample.
        EXPECT_NEAR ((double) line["lengthSeconds"], 6.0, 0.06);
        EXPECT_NEAR ((double) line["fileLoudness"], loudnessByLibebur128 (loadAt48k (r.file)->audio), 0.02)
            << r.file.getFileName();
    }

    // The program, then slot 0's reference from where play started, then the program again.
    const auto written = readWav (out);
    const auto reference = loadAt48k (flac);
    ASSERT_EQ (written.getNumSamples(), program.getNumSamples());

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (written.getSample (c, i), program.getSample (c, i)) << "before, sample " << i;

        // The reference is read at the same index as the program, which shows that it ran from the
        // start of play and not from the moment listening began. The first 256 samples after each
        // switch, about 5 ms, are left out; after them the match must be exact.
        for (int i = 48000 + 256; i < 144000; ++i)
            ASSERT_EQ (written.getSample (c, i), reference->audio.getSample (c, i)) << "listening, sample " << i;

        for (int i = 144000 + 256; i < program.getNumSamples(); ++i)
            ASSERT_EQ (written.getSample (c, i), program.getSample (c, i)) << "after, sample " << i;
    }
}
