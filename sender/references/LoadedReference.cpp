#include "LoadedReference.h"

namespace korvid
{
bool isReferenceAudioFile (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".aif" || extension == ".aiff" || extension == ".flac"
           || extension == ".mp3";
}
}
