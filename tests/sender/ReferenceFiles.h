#pragma once
// Reference files made at test time by writers independent of JUCE and of the project: python3's
// wave and aifc (tests/sender/reference_audio.py), the flac encoder and ffmpeg.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvid::test
{
class ReferenceFiles
{
public:
    /** reference_audio.py KIND with the file's path and the rest: "wav", "aiff", "float-wav",
        "claim-wav" or "sparse-wav"; then rate, channels, seconds and options. */
    juce::File make (const juce::String& name, const juce::String& kind, const juce::StringArray& rest)
    {
        const auto file = folder / name;
        juce::StringArray command { "python3", ORVO_REFERENCE_AUDIO_SCRIPT, kind, file.getFullPathName() };
        command.addArray (rest);
        run (command);
        return file;
    }

    /** A 16-bit music-like WAV. */
    juce::File wav (const juce::String& name, int rate, int channels, double seconds, const char* signal = "music")
    {
        return make (name, "wav",
                     { juce::String (rate), juce::String (channels), juce::String (seconds), "--signal", signal });
    }

    juce::File flac (const juce::String& name, const juce::File& from)
    {
        const auto file = folder / name;
        run ({ "flac", "--silent", "--force", "-o", file.getFullPathName(), from.getFullPathName() });
        return file;
    }

    juce::File mp3 (const juce::String& name, const juce::File& from)
    {
        const auto file = folder / name;
        run ({ "ffmpeg", "-v", "error", "-y", "-i", from.getFullPathName(), "-c:a", "libmp3lame", "-b:a", "256k",
               file.getFullPathName() });
        return file;
    }

    /** The first bytes of a file, as a copy cut short. */
    juce::File cut (const juce::String& name, const juce::File& from, juce::int64 bytes)
    {
        juce::MemoryBlock data;
        from.loadFileAsData (data);
        const auto file = folder / name;
        file.replaceWithData (data.getData(), (size_t) std::min<juce::int64> (bytes, (juce::int64) data.getSize()));
        return file;
    }

    juce::File operator/ (const juce::String& name) const { return folder / name; }

private:
    static void run (const juce::StringArray& command)
    {
        const auto result = runProcess (command);
        ASSERT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << "\n" << result.output;
    }

    TempFolder folder;
};
}
