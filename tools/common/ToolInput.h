#pragma once
// What the tools play: an audio file read whole, or a generated signal.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace korvid::tools
{
/** file when given (wav, aiff, flac, mp3, ogg; not resampled), else the signal "sine[:HZ[:PEAK]]",
    "noise[:SEED]" or "silence" of seconds at rate. False with the reason in error. */
bool makeToolInput (const juce::File& file, const juce::String& signal, double seconds, double rate, int channels,
                    juce::AudioBuffer<float>& input, juce::String& error);
}
