#pragma once
// What the tools write: audio as 32-bit float WAV, exactly as it was played.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace korvid::tools
{
/** Replaces file with audio at rate; false when it cannot be written. */
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate);
}
