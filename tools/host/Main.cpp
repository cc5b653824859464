// orvo-host: runs a VST3 plug-in over a file or a generated signal, headless.

#include "HeadlessHost.h"

#include "tools/common/Arguments.h"
#include "tools/common/FloatWav.h"
#include "tools/common/ToolInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <thread>

namespace
{
constexpr auto usage = R"(usage: orvo-host --plugin BUNDLE.vst3 [options]

  --info                 print what was loaded and stop
  --rate HZ              sample rate (48000)
  --block FRAMES         block size (512)
  --channels 1|2         mono or stereo buses (2)
  --input FILE           audio file to run through the plug-in (wav, aiff, flac, mp3, ogg)
  --signal KIND          generated input when no file is given: sine[:HZ[:PEAK]], noise[:SEED], silence
  --seconds S            length of the generated input (2)
  --output FILE          write what the plug-in put out, as 32-bit float WAV
  --param ID=VALUE       set a parameter (by ID or name) to a normalised value; may repeat
  --load-state FILE      restore plug-in state before processing
  --save-state FILE      save plug-in state after processing
  --realtime             pace the blocks by the clock, as a live host would
)";

struct Options
{
    juce::File plugin, input, output, loadState, saveState;
    juce::String signal = "sine:997:0.1";
    juce::StringArray parameters;
    double rate = 48000.0, seconds = 2.0;
    int block = 512, channels = 2;
    bool info = false, realtime = false;
};

using korvid::tools::fail;

bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    auto file = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const auto value = hasValue ? args[i + 1] : juce::String();

        if (a == "--info") { o.info = true; continue; }
        if (a == "--realtime") { o.realtime = true; continue; }

        if (! a.startsWith ("--") || ! hasValue)
        {
            error = "what is \"" + a + "\"? see --help";
            return false;
        }

        ++i;

        if (a == "--plugin") o.plugin = file (value);
        else if (a == "--input") o.input = file (value);
        else if (a == "--output") o.output = file (value);
        else if (a == "--load-state") o.loadState = file (value);
        else if (a == "--save-state") o.saveState = file (value);
        else if (a == "--signal") o.signal = value;
        else if (a == "--param") o.parameters.add (value);
        else if (a == "--rate") o.rate = value.getDoubleValue();
        else if (a == "--seconds") o.seconds = value.getDoubleValue();
        else if (a == "--block") o.block = value.getIntValue();
        else if (a == "--channels") o.channels = value.getIntValue();
        else
        {
            error = "unknown option " + a + ". see --help";
            return false;
        }
    }

    if (o.plugin == juce::File())
        error = "give the plug-in with --plugin";
    else
        error = korvid::tools::checkPlayOptions (o.rate, o.block, o.channels, o.seconds);

    return error.isEmpty();
}

juce::String peakText (const juce::AudioBuffer<float>& audio)
{
    const float peak = audio.getMagnitude (0, audio.getNumSamples());
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS" : "silent";
}

bool samePcm (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

int run (const Options& o)
{
    korvid::host::HeadlessHost host;
    juce::String error;

    if (! host.load (o.plugin, o.rate, o.block, error))
        return fail ("can't load the plug-in: " + error, 2);

    if (! host.setChannels (o.channels))
        return fail ("the plug-in refuses " + juce::String (o.channels) + " channels", 2);

    std::cout << host.describe();

    if (o.info)
        return 0;

    if (o.loadState != juce::File())
    {
        juce::MemoryBlock state;

        if (! o.loadState.loadFileAsData (state))
            return fail ("can't read " + o.loadState.getFullPathName(), 3);

        host.restoreState (state);
    }

    for (const auto& assignment : o.parameters)
        if (! host.setParameter (assignment.upToFirstOccurrenceOf ("=", false, false),
                                 assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue()))
            return fail ("the plug-in has no parameter " + assignment, 1);

    juce::AudioBuffer<float> input, output;

    if (! korvid::tools::makeToolInput (o.input, o.signal, o.seconds, o.rate, o.channels, input, error))
        return fail (error, 3);

    output.setSize (o.channels, input.getNumSamples());
    juce::AudioBuffer<float> block (o.channels, o.block);

    host.prepare();
    const auto started = std::chrono::steady_clock::now();
    int blocks = 0;

    for (int start = 0; start < input.getNumSamples(); start += o.block, ++blocks)
    {
        const int n = juce::jmin (o.block, input.getNumSamples() - start);
        block.setSize (o.channels, n, false, false, true);

        for (int c = 0; c < o.channels; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        host.process (block);

        for (int c = 0; c < o.channels; ++c)
            output.copyFrom (c, start, block, c, 0, n);

        if (o.realtime)
            std::this_thread::sleep_until (started + std::chrono::duration<double> ((start + n) / o.rate));
    }

    host.release();

    std::cout << "  processed " << input.getNumSamples() << " frames at " << o.rate << " Hz in " << blocks
              << " blocks of up to " << o.block << "\n";
    std::cout << "  input peak " << peakText (input) << ", output peak " << peakText (output)
              << ", output equals input: " << (samePcm (input, output) ? "yes" : "no") << "\n";

    if (o.output != juce::File() && ! korvid::tools::writeFloatWav (o.output, output, o.rate))
        return fail ("can't write " + o.output.getFullPathName(), 3);

    if (o.saveState != juce::File())
    {
        const auto state = host.saveState();

        if (! o.saveState.replaceWithData (state.getData(), state.getSize()))
            return fail ("can't write " + o.saveState.getFullPathName(), 3);

        std::cout << "  saved " << state.getSize() << " bytes of state\n";
    }

    return 0;
}
}

int main (int argc, char* argv[])
{
    return korvid::tools::runTool<Options> (argc, argv, "orvo-host", usage, parse, run);
}
