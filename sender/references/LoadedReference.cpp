/*
 * One table of extensions drives both the test of a file and the chooser's pattern, so the two
 * agree.
 */
#include "LoadedReference.h"

namespace korvid
{
namespace
{
constexpr const char* referenceExtensions[] = { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
}

bool isReferenceAudioFile (const juce::File& file)
{
    // The table is in lower case with the dot, as getFileExtension gives it, so "Mix.WAV" matches
    // ".wav".
    const auto extension = file.getFileExtension().toLowerCase();

    for (const auto* candidate : referenceExtensions)
        if (extension == candidate)
            return true;

    return false;
}

juce::String referenceFilePatterns()
{
    juce::StringArray patterns;

    for (const auto* extension : referenceExtensions)
        patterns.add (juce::String ("*") + extension);

    return patterns.joinIntoString (";");
}
}
