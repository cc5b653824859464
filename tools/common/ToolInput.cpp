/*
 * Fills a buffer for a tool to play, from a file if one is given, else from a signal described in
 * text. A file sets its own length, and seconds and rate then have no effect.
 */
#include "ToolInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace korvid::tools
{
bool makeToolInput (const juce::File& file, const juce::String& signal, double seconds, double rate, int channels,
                    juce::AudioBuffer<float>& input, juce::String& error)
{
    if (file != juce::File())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
        {
            error = "can't read " + file.getFullPathName();
            return false;
        }

        input.setSize (channels, (int) reader->lengthInSamples);
        reader->read (&input, 0, input.getNumSamples(), 0, true, channels > 1);

        // A mono file played in stereo sounds the same on both sides.
        if (channels > 1 && reader->numChannels == 1)
            input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());

        return true;
    }

    // "sine:1000:0.5" splits into kind, frequency and peak. At 48000 Hz its frame 12 is a quarter
    // period in, so it holds the peak, 0.5.
    const auto parts = juce::StringArray::fromTokens (signal, ":", {});
    const auto kind = parts[0];
    input.setSize (channels, (int) std::llround (seconds * rate));
    // "silence" needs nothing more than this.
    input.clear();

    if (kind == "sine")
    {
        const double hz = parts.size() > 1 ? parts[1].getDoubleValue() : 997.0;
        const float peak = parts.size() > 2 ? parts[2].getFloatValue() : 0.1f;

        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int c = 0; c < channels; ++c)
                input.setSample (c, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    }
    else if (kind == "noise")
    {
        // The fixed seed, 1 unless given, makes the noise the same on every run. The channels are
        // filled one after the other from one sequence, so they differ, and the first is the same
        // in mono and stereo.
        juce::Random random (parts.size() > 1 ? parts[1].getLargeIntValue() : 1);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    }
    else if (kind != "silence")
    {
        error = "unknown signal " + signal;
        return false;
    }

    return true;
}
}
