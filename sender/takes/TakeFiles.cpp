/*
 * Turns interleaved stereo frames into a named WAV file and moves takes between folders.
 * trimSilence narrows the range using windowRmsScan; writeTakeFile writes that range to a hidden
 * temporary file in the destination folder, checks its size and only then hands it to placeTake
 * for its final name. placeTake relies on a rename that refuses to replace, so a name lost to
 * another writer leads to another try. moveWaitingTakes sends files from the waiting folder
 * through the same placeTake, under the target folder's lock.
 */
#include "TakeFiles.h"

#include "platform/FileRename.h"
#include "platform/FolderLock.h"
#include "platform/MakeDirectories.h"
#include "platform/RandomBytes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sys/stat.h>

namespace korvid
{
namespace
{
constexpr int scanWindows = 10;
constexpr double silenceBelowDb = -60.0;
constexpr double sameLevelDb = 3.0;
constexpr int maxNameLength = 100;
constexpr int mostNumberedNames = 99999;
constexpr int writeChunkFrames = 8192;
constexpr int writeBufferBytes = 32768;
constexpr int lockWaitMs = 30000;
constexpr int bytesPerFrame = 6; // 24-bit stereo

bool isSilentFrame (const float* frames, std::uint64_t i)
{
    // Exact zeros only; near-silence such as dither is left to windowRmsScan.
    return frames[2 * i] == 0.0f && frames[2 * i + 1] == 0.0f;
}

double windowLevelDb (const float* frames, std::uint64_t first, std::uint64_t window)
{
    double sum = 0.0;

    for (auto i = first; i < first + window; ++i)
    {
        const auto left = (double) frames[2 * i], right = (double) frames[2 * i + 1];
        sum += left * left + right * right;
    }

    // Both channels count together, hence 2 * window samples. -300 stands in for the logarithm of
    // zero.
    const double rms = std::sqrt (sum / (2.0 * (double) window));
    return rms > 0.0 ? 20.0 * std::log10 (rms) : -300.0;
}

std::uint64_t windowFrames (double rate)
{
    // 4800 frames at 48000 Hz; at least 1, since callers divide by it.
    return (std::uint64_t) std::max (1, (int) (rate * 0.1));
}

bool isUsableRate (double rate)
{
    // The upper bound also keeps the conversions of rate to int within range.
    return std::isfinite (rate) && rate > 0.0 && rate < 1.0e7;
}

/** 32 lower-case hexadecimal digits, new every time. */
juce::String randomIdentifier()
{
    std::array<unsigned char, 16> bytes{};
    randomBytes (bytes.data(), bytes.size());
    return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0);
}

juce::File temporaryIn (const juce::File& folder)
{
    // The leading dot and the .part ending keep an unfinished file out of waitingTakes. Sitting in
    // the destination folder, it can get its final name by a plain rename.
    return folder.getChildFile (".take " + randomIdentifier() + ".part");
}

/** Makes folder and its parents; another writer making them at the same moment counts as made. */
bool makeFolder (const juce::File& folder)
{
    return makeDirectories (folder.getFullPathName().toStdString());
}

/** Creates folder (and its parents) readable by the user alone. */
bool makePrivateFolder (const juce::File& folder)
{
    if (! makeFolder (folder))
        return false;

    ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);
    return true;
}

juce::File userDataFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // An unset, empty or relative value falls through to the default under the home folder.
    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
}

juce::Array<juce::File> waitingTakes()
{
    // Looking for takes also creates the waiting folder, through takesWaitingFolder.
    return takesWaitingFolder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.wav");
}
} // namespace

//==============================================================================
std::uint64_t windowRmsScan (const float* frames, FrameRange range, double rate, bool fromEnd)
{
    // Takes its yardstick from the ten windows nearest the chosen end, then counts outwards from
    // that end until one strays. The caller must pass a usable rate.
    const auto window = windowFrames (rate);
    const auto windows = range.length / window;

    if (windows < (std::uint64_t) scanWindows)
        return 0;

    // From the end, window 0 is the last one: for 48000 frames from 0 in windows of 4800 it starts
    // at 43200. Frames that fill no window are left at the far side.
    const auto firstFrameOf = [&] (std::uint64_t w)
    { return fromEnd ? range.start + range.length - (w + 1) * window : range.start + w * window; };

    std::array<double, scanWindows> levels{};

    for (int w = 0; w < scanWindows; ++w)
        levels[(size_t) w] = windowLevelDb (frames, firstFrameOf ((std::uint64_t) w), window);

    auto sorted = levels;
    std::sort (sorted.begin(), sorted.end());
    // The sixth lowest of ten, so up to four loud windows do not raise it above the noise level.
    const double reference = sorted[5]; // the median of the first second there

    if (reference >= silenceBelowDb)
        return 0;

    std::uint64_t count = 0;

    // Counting starts again at the edge, so a first window that is off the level gives 0. Quieter
    // windows end the run as well: around -72 dB it accepts -75 to -69.
    while (count < windows &&
           std::abs (windowLevelDb (frames, firstFrameOf (count), window) - reference) <= sameLevelDb)
        ++count;

    return count;
}

FrameRange trimSilence (const float* frames, std::uint64_t count, double rate)
{
    std::uint64_t first = 0;

    while (first < count && isSilentFrame (frames, first))
        ++first;

    if (first == count)
        return {};

    auto last = count - 1;

    // Needs no lower bound: the frame at first is not silent and stops it.
    while (isSilentFrame (frames, last))
        --last;

    FrameRange range{ first, last - first + 1 };

    if (! isUsableRate (rate))
        return range;

    const auto window = windowFrames (rate);
    const auto keep = (std::uint64_t) (int) (rate * 0.5);

    // The tail goes first, and the head scan then sees the shortened range. 10 s of even noise at
    // -70 dB and 48000 Hz loses 456000 of 480000 frames at the tail; the remaining 24000 make only
    // 5 windows, so the head keeps them.
    for (const bool tail : { true, false })
    {
        const auto silent = windowRmsScan (frames, range, rate, tail) * window;

        // keep must be below silent, or the unsigned subtraction would wrap.
        if ((double) silent < 2.0 * rate || keep >= silent)
            continue;

        const auto cut = silent - keep;

        // Never cuts the range down to nothing.
        if (cut < range.length)
        {
            range.length -= cut;

            if (! tail)
                range.start += cut;
        }
    }

    return range;
}

//==============================================================================
juce::String sanitiseFileName (const juce::String& text)
{
    juce::String cleaned;

    for (const auto c : text)
    {
        if (c < 32 || c == 127)
            continue;

        // Path separators become dashes, so the text cannot name another folder: "../mix" turns
        // into "..-mix" and, with its dots stripped below, "-mix".
        cleaned << (juce::String ("/\\:*?\"<>|").containsChar (c) ? (juce::juce_wchar) '-' : c);
    }

    cleaned = cleaned.trim();

    // A leading dot would make the file hidden, and waitingTakes skips hidden files.
    while (cleaned.startsWithChar ('.'))
        cleaned = cleaned.substring (1).trimStart();

    while (cleaned.endsWithChar ('.') || cleaned.endsWithChar (' '))
        cleaned = cleaned.dropLastCharacters (1);

    if (cleaned.length() > maxNameLength)
        cleaned = cleaned.substring (0, maxNameLength).trimEnd();

    // Windows keeps these names for devices in any letter case, so "con" becomes "con_".
    static const juce::StringArray reserved{ "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                             "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                             "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };

    if (reserved.contains (cleaned, true))
        cleaned << "_";

    return cleaned;
}

juce::String makeTakeName (const juce::String& studioName, juce::Time time)
{
    // Text made only of dots, spaces or control characters cleans down to nothing and gets the
    // dated name, such as "untitled 5 Mar 09.07". The dot replaces a colon, which sanitiseFileName
    // would not let through.
    if (const auto name = sanitiseFileName (studioName); name.isNotEmpty())
        return name;

    // English month names whatever the host's locale.
    return "untitled " + juce::String (time.getDayOfMonth()) + " " + juce::Time::getMonthName (time.getMonth(), true) +
           " " + juce::String (time.getHours()).paddedLeft ('0', 2) + "." +
           juce::String (time.getMinutes()).paddedLeft ('0', 2);
}

juce::String defaultTakeTitle (juce::Time time)
{
    return "orvo - " + juce::String (time.getDayOfMonth()).paddedLeft ('0', 2) + " " +
           juce::Time::getMonthName (time.getMonth(), true) + " " + juce::String (time.getHours()).paddedLeft ('0', 2) +
           ":" + juce::String (time.getMinutes()).paddedLeft ('0', 2);
}

juce::File uniqueTakeName (const juce::File& folder, const juce::String& name)
{
    // The answer holds only for this moment: another writer may create the file before the caller
    // does, so placeTake still renames without replacing.
    for (int n = 1; n <= mostNumberedNames; ++n)
    {
        const auto candidate = folder.getChildFile (n == 1 ? name + ".wav" : name + " (" + juce::String (n) + ").wav");

        if (! candidate.exists())
            return candidate;
    }

    return {};
}

juce::File placeTake (const juce::File& source, const juce::File& folder, const juce::String& name)
{
    for (int attempt = 0; attempt < mostNumberedNames; ++attempt)
    {
        const auto target = uniqueTakeName (folder, name);

        if (target == juce::File())
            return {};

        switch (renameWithoutReplacing (source.getFullPathName().toStdString(), target.getFullPathName().toStdString()))
        {
            case RenameOutcome::renamed:
                return target;

            case RenameOutcome::targetExists:
                continue; // another writer took the name a moment ago

            case RenameOutcome::otherFileSystem:
            {
                // A rename cannot cross file systems, so the source is copied beside its
                // destination and the copy placed by a second call. The source is deleted only
                // once the copy has its final name; on failure the copy goes and the source stays.
                const auto part = temporaryIn (folder);
                const auto placed = source.copyFileTo (part) ? placeTake (part, folder, name) : juce::File();

                if (placed == juce::File())
                {
                    part.deleteFile();
                    return {};
                }

                source.deleteFile();
                return placed;
            }

            case RenameOutcome::failed:
                return {};
        }
    }

    return {};
}

juce::File writeTakeFile (const float* frames, FrameRange range, double rate, const juce::File& folder,
                          const juce::String& name, FolderLocking locking)
{
    if (range.length == 0 || ! isUsableRate (rate) || ! makeFolder (folder))
        return {};

    const auto temporary = temporaryIn (folder);
    bool written = false;

    {
        // The inner scope matters: the writer's destructor completes the header and closes the
        // file, which must happen before the size is read below.
        auto stream = std::make_unique<juce::FileOutputStream> (temporary, writeBufferBytes);

        if (stream->openedOk())
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));

            if (writer != nullptr)
            {
                stream.release(); // the writer owns it now
                juce::AudioBuffer<float> chunk (2, writeChunkFrames);
                written = true;

                for (auto done = (std::uint64_t) 0; written && done < range.length;)
                {
                    // 20000 frames go out as 8192, 8192 and 3616.
                    const auto n = (int) std::min ((std::uint64_t) writeChunkFrames, range.length - done);
                    const float* from = frames + 2 * (range.start + done);

                    float* left = chunk.getWritePointer (0);
                    float* right = chunk.getWritePointer (1);

                    for (int i = 0; i < n; ++i)
                    {
                        left[i] = from[2 * i];
                        right[i] = from[2 * i + 1];
                    }

                    written = writer->writeFromAudioSampleBuffer (chunk, 0, n);
                    done += (std::uint64_t) n;
                }
            }
        }
    }

    // Catches data that never reached the disk. 10 s at 48000 Hz need 2880000 bytes of samples,
    // and the header comes on top, so a complete file is never smaller.
    if (! written || temporary.getSize() < (juce::int64) (range.length * bytesPerFrame))
    {
        temporary.deleteFile();
        return {};
    }

    // Another writer of this folder (an instance, the uploader) picks names under the same lock;
    // should it not be had, the renames alone still never replace a file.
    FolderLock lock (folder.getFullPathName().toStdString());

    // The lock object lives at function level so that it spans placeTake; inside this branch it
    // would be gone before the name is chosen.
    if (locking == FolderLocking::on)
        lock.enter (lockWaitMs);

    const auto final = placeTake (temporary, folder, name);

    if (final == juce::File())
        temporary.deleteFile();

    return final;
}

//==============================================================================
juce::File takesWaitingFolder()
{
    auto folder = userDataFolder().getChildFile ("HalvoryAudio");
    // One call per level, because the mode is set on the folder passed in and not on its parents.
    makePrivateFolder (folder);
    folder = folder.getChildFile ("Takes waiting for the Calvane folder");

    if (const auto ns = juce::SystemStats::getEnvironmentVariable ("KORVID_SETTINGS_NS", {}); ns.isNotEmpty())
    {
        makePrivateFolder (folder);
        folder = folder.getChildFile (ns);
    }

    makePrivateFolder (folder);
    return folder;
}

int countWaitingTakes()
{
    return waitingTakes().size();
}

int moveWaitingTakes (const juce::File& target)
{
    if (target == juce::File() || ! makeFolder (target))
        return countWaitingTakes() > 0 ? 1 : 0;

    // Taken once for the whole batch, before the waiting takes are listed.
    FolderLock lock (target.getFullPathName().toStdString());
    lock.enter (lockWaitMs);
    int left = 0;

    // A take that cannot be placed stays where it is and is counted, and the rest still get their
    // turn. One whose name is taken in target gets a number.
    for (const auto& take : waitingTakes())
        if (placeTake (take, target, take.getFileNameWithoutExtension()) == juce::File())
            ++left;

    return left;
}
} // namespace korvid
