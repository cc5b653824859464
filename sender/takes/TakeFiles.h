#pragma once
// From a finished take to its file: the silence trimmed off its ends, its name, the 24-bit WAV
// written through a temporary file, the folders takes go to, and moving waiting takes on. Names are
// chosen under the folder's lock, and a file never replaces another.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>

namespace korvid
{
/** Frames [first, first + length) of a take. */
struct FrameRange
{
    std::uint64_t start = 0, length = 0;

    bool operator== (const FrameRange& other) const noexcept { return start == other.start && length == other.length; }
};

/** The take without exactly-zero frames at its ends and without runs of 2 s or more of near-silence
    there (0.5 s of each run kept); (0, 0) when every frame is zero. frames: count interleaved
    stereo frames. */
FrameRange trimSilence (const float* frames, std::uint64_t count, double rate);

/** How many 100 ms windows of range, counted from its end (fromEnd) or its start, lie within 3 dB of
    the median level of the first ten there, when that level is below -60 dB; else 0. */
std::uint64_t windowRmsScan (const float* frames, FrameRange range, double rate, bool fromEnd);

/** A name a file can have on every system the take may travel to. */
juce::String sanitiseFileName (const juce::String& text);

/** The studio name made safe, or "untitled " with the local day, month and time of time. */
juce::String makeTakeName (const juce::String& studioName, juce::Time time);

/** The upload title of a take without one: "orvo - " and the local day, month and time of time. */
juce::String defaultTakeTitle (juce::Time time);

/** The first of name + ".wav", name + " (2).wav", ... up to 99999 that does not exist in folder;
    an empty File when all do. */
juce::File uniqueTakeName (const juce::File& folder, const juce::String& name);

/** Renames (or, across file systems, copies) source into folder under the first free name of
    uniqueTakeName: a name taken meanwhile moves it to the next. The file it became, or an empty
    File (source left where it was). Takes no lock. */
juce::File placeTake (const juce::File& source, const juce::File& folder, const juce::String& name);

/** Whether the folder's lock is taken around naming; only tests go without it. */
enum class FolderLocking
{
    on,
    off
};

/** Writes frames [range) as a 24-bit stereo WAV at rate into folder, named from name: the written
    file, or an empty File on any failure (nothing is left behind). */
juce::File writeTakeFile (const float* frames, FrameRange range, double rate, const juce::File& folder,
                          const juce::String& name, FolderLocking locking = FolderLocking::on);

/** Where takes wait while there is no music folder: under the user's data folder, readable by the
    user alone, one folder per settings namespace. */
juce::File takesWaitingFolder();

/** Moves the waiting takes into target (the Uploaded folder): how many still wait. */
int moveWaitingTakes (const juce::File& target);

/** How many takes wait ("*.wav" files directly in the takes-waiting folder). */
int countWaitingTakes();
} // namespace korvid
