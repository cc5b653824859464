/*
 * Writes a buffer to a new WAV file through JUCE's writer, which stores 32-bit samples as floats.
 */
#include "FloatWav.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace korvid::tools
{
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile(); // JUCE appends to a file that exists
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    // The writer takes the stream over only when it is made, so until then stream keeps it and
    // frees it on failure.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
}
