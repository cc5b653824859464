// orvo-host: runs a VST3 plug-in over a file or a generated signal, headless.

#include "BlockSizes.h"
#include "EditorSession.h"
#include "HeadlessHost.h"

#include "tools/common/Arguments.h"
#include "tools/common/FloatWav.h"
#include "tools/common/ToolInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

namespace
{
constexpr auto usage = R"(usage: orvo-host --plugin BUNDLE.vst3 [options]

  --info                 print what was loaded and stop
  --rate HZ              sample rate (48000)
  --block FRAMES         block size (512)
  --blocks SIZES         blocks that change size on every call: a list taken in turn (1,64,4097; the
                         largest is announced to the plug-in) or random:SEED (1 to --block frames)
  --steps STEPS          what the host does, in order (prepare,process,release): prepare[:HZ],
                         process (the whole input), release, reload (unload, load afresh),
                         editor (the plug-in's window, see below)
  --editor               the same as --steps prepare,editor,release
  --channels 1|2         mono or stereo buses (2)
  --input FILE           audio file to run through the plug-in (wav, aiff, flac, mp3, ogg)
  --signal KIND          generated input when no file is given: sine[:HZ[:PEAK]], noise[:SEED], silence
  --seconds S            length of the generated input (2)
  --output FILE          write what the plug-in put out (every process and editor step in turn), as 32-bit float WAV
  --param ID=VALUE       set a parameter (by ID or name) to a normalised value; may repeat
  --load-state FILE      hand the plug-in these bytes as its state before the steps; may repeat
  --save-state FILE      save the plug-in's state after the steps
  --realtime             pace the blocks by the clock, as a live host would

The editor step opens the plug-in's window at the corner of the X display ($DISPLAY; start a bare
server with Xvfb -noreset -displayfd 1) while the input plays in a loop in real time:
  --open-for SECONDS     how long the window stays open (10)
  --window-file FILE     "<window id> <x> <y> <width> <height>" of the window, kept up to date
  --screenshot FILE      an X capture of the window (xwd) as it closes
)";

struct Step
{
    enum class Kind
    {
        prepare,
        process,
        release,
        reload,
        editor
    };

    Kind kind;
    double rate = 0.0; // prepare: 0 for --rate
};

struct Options
{
    juce::File plugin, input, output, saveState, screenshot, windowFile;
    juce::Array<juce::File> loadStates;
    juce::String signal = "sine:997:0.1", blocks;
    juce::StringArray parameters;
    // These steps run when neither --steps nor --editor is given.
    std::vector<Step> steps { { Step::Kind::prepare }, { Step::Kind::process }, { Step::Kind::release } };
    // Filled at the end of a successful parse, because it depends on --block, which may come after
    // --blocks on the command line. run dereferences it without a check, so it must not be called
    // after a failed parse.
    std::optional<korvid::host::BlockSizes> blockSizes;
    double rate = 48000.0, seconds = 2.0, openFor = 10.0;
    int block = 512, channels = 2;
    bool info = false, realtime = false;
};

using korvid::tools::fail;

// Turns a comma-separated list into steps, in order: "prepare:44100,process,release" gives a
// prepare at 44100 Hz, then a process and a release. It stops at the first bad item, and steps
// then holds what was read up to there.
bool parseSteps (const juce::String& text, std::vector<Step>& steps, juce::String& error)
{
    // The list replaces the default steps instead of adding to them.
    steps.clear();

    for (const auto& item : juce::StringArray::fromTokens (text, ",", {}))
    {
        const auto name = item.upToFirstOccurrenceOf (":", false, false);

        // Only prepare takes a value. The other names are compared with the whole item, so
        // "process:2" falls through to the unknown step error.
        if (name == "prepare" && item.contains (":"))
        {
            const double rate = item.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
            // Block size, channels and length are fixed here, so the step's rate is the one thing
            // that can change the outcome of this check.
            error = korvid::tools::checkPlayOptions (rate, 1, 1, 1.0);
            steps.push_back ({ Step::Kind::prepare, rate });
        }
        else if (item == "prepare")
            steps.push_back ({ Step::Kind::prepare });
        else if (item == "process")
            steps.push_back ({ Step::Kind::process });
        else if (item == "release")
            steps.push_back ({ Step::Kind::release });
        else if (item == "reload")
            steps.push_back ({ Step::Kind::reload });
        else if (item == "editor")
            steps.push_back ({ Step::Kind::editor });
        else
            error = "unknown step \"" + item + "\". see --help";

        // Checked after each item so that a later good step can't clear an earlier error, since
        // the rate check assigns error afresh.
        if (error.isNotEmpty())
            return false;
    }

    return true;
}

bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    // Relative paths are resolved against the working directory; getChildFile leaves an absolute
    // path as it is.
    auto file = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const auto value = hasValue ? args[i + 1] : juce::String();

        if (a == "--info") { o.info = true; continue; }
        if (a == "--realtime") { o.realtime = true; continue; }
        // Replaces the whole step list just as --steps does, so whichever of the two comes last on
        // the command line decides.
        if (a == "--editor") { o.steps = { { Step::Kind::prepare }, { Step::Kind::editor }, { Step::Kind::release } }; continue; }

        // A stray word and an option that lacks its value at the end of the line both end up here.
        if (! a.startsWith ("--") || ! hasValue)
        {
            error = "what is \"" + a + "\"? see --help";
            return false;
        }

        // Steps over the value, so the next turn of the loop doesn't read it as an option.
        ++i;

        if (a == "--plugin") o.plugin = file (value);
        else if (a == "--input") o.input = file (value);
        else if (a == "--output") o.output = file (value);
        else if (a == "--load-state") o.loadStates.add (file (value));
        else if (a == "--save-state") o.saveState = file (value);
        else if (a == "--signal") o.signal = value;
        else if (a == "--param") o.parameters.add (value);
        else if (a == "--rate") o.rate = value.getDoubleValue();
        else if (a == "--seconds") o.seconds = value.getDoubleValue();
        else if (a == "--block") o.block = value.getIntValue();
        else if (a == "--blocks") o.blocks = value;
        else if (a == "--steps") { if (! parseSteps (value, o.steps, error)) return false; }
        else if (a == "--channels") o.channels = value.getIntValue();
        else if (a == "--open-for") o.openFor = value.getDoubleValue();
        else if (a == "--window-file") o.windowFile = file (value);
        else if (a == "--screenshot") o.screenshot = file (value);
        else
        {
            error = "unknown option " + a + ". see --help";
            return false;
        }
    }

    // A default-constructed File stands for an option that wasn't given; run tests the output and
    // state files the same way.
    if (o.plugin == juce::File())
        error = "give the plug-in with --plugin";
    else
        error = korvid::tools::checkPlayOptions (o.rate, o.block, o.channels, o.seconds);

    // Done only once the plain numbers have passed their check, as the sizes are built from the
    // block size.
    if (error.isEmpty())
        o.blockSizes = korvid::host::BlockSizes::parse (o.blocks, o.block, error);

    // The accepted range is negated as a whole so that NaN is refused too: a comparison with NaN
    // is false, and "openFor <= 0" alone would let it through.
    if (error.isEmpty() && ! (o.openFor > 0.0 && o.openFor <= 3600.0))
        error = "--open-for takes 0 to 3600 seconds";

    return error.isEmpty();
}

// Takes the highest absolute sample over all channels: a peak of 0.1 reads "-20.0 dBFS". Zero has
// no finite level in decibels and gets a word instead.
juce::String peakText (const juce::AudioBuffer<float>& audio)
{
    const float peak = audio.getMagnitude (0, audio.getNumSamples());
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS" : "silent";
}

// Compares bits, not values, so 0.0 and -0.0 count as different and a single changed bit gives
// false. The sizes are taken from a; b must have at least as many channels and frames, which holds
// in processInput because it sizes the output after the input.
bool samePcm (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

/** played after what output holds, in output's channels. */
void appendPlayed (juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& played)
{
    // Read before setSize changes it, as it is also where the new frames begin.
    const int before = output.getNumSamples();
    // The last argument keeps the frames already gathered; without it earlier steps' audio would
    // be lost on the resize. The channel count stays output's own.
    output.setSize (output.getNumChannels(), before + played.getNumSamples(), true);

    // Channels that played has beyond output's count are dropped.
    for (int c = 0; c < juce::jmin (output.getNumChannels(), played.getNumChannels()); ++c)
        output.copyFrom (c, before, played, c, 0, played.getNumSamples());
}

/** The editor step: the window open while the input plays in a loop, what the plug-in put out
    into played. */
bool showEditor (korvid::host::HeadlessHost& host, const Options& o, const juce::AudioBuffer<float>& input,
                 double rate, int blockSize, juce::AudioBuffer<float>& played, juce::String& error)
{
    korvid::host::EditorSession::Options session;
    session.played = &played;
    session.openForSeconds = o.openFor;
    session.screenshot = o.screenshot;
    session.windowFile = o.windowFile;
    // Copied into the mutable lambda below, which keeps its own position from one call to the
    // next. The input is captured by reference instead and must outlive the session.
    int position = 0;

    session.fillBlock = [&input, position] (juce::AudioBuffer<float>& block) mutable
    {
        // With no frames to loop over, the block is left as it came, and the modulo below never
        // divides by zero.
        if (input.getNumSamples() == 0)
            return;

        // The position wraps in the middle of a block: a 3-frame input fills a 4-frame block with
        // frames 0, 1, 2, 0, and the next block begins at frame 1.
        for (int i = 0; i < block.getNumSamples(); ++i, position = (position + 1) % input.getNumSamples())
            for (int c = 0; c < juce::jmin (block.getNumChannels(), input.getNumChannels()); ++c)
                block.setSample (c, i, input.getSample (c, position));
    };

    if (! korvid::host::EditorSession::run (host, rate, blockSize, session, error))
        return false;

    std::cout << "  the editor was open for " << o.openFor << " s\n";

    if (o.screenshot != juce::File())
        std::cout << "  captured the window into " << o.screenshot.getFullPathName() << "\n";

    return true;
}

/** Runs the whole input through the plug-in in blocks of the given sizes into output. */
void processInput (korvid::host::HeadlessHost& host, const juce::AudioBuffer<float>& input,
                   korvid::host::BlockSizes& sizes, double rate, bool realtime, juce::AudioBuffer<float>& output)
{
    const int channels = input.getNumChannels();
    // The result is exactly as long as the input, so a tail the plug-in would still play after the
    // last input frame isn't collected.
    output.setSize (channels, input.getNumSamples());
    // Allocated once at the largest size, so that the resizes in the loop can stay within this
    // memory.
    juce::AudioBuffer<float> block (channels, sizes.largest());
    // Every process step thus goes through the same series of sizes from its beginning, whatever
    // an earlier step used up.
    sizes.restart();

    const auto started = std::chrono::steady_clock::now();
    int blocks = 0;

    for (int start = 0; start < input.getNumSamples(); ++blocks)
    {
        // The last block is cut to what is left: 1000 frames in blocks of 512 run as 512 and 488.
        const int n = juce::jmin (sizes.next(), input.getNumSamples() - start);
        // The plug-in reads the frame count from the buffer, so the buffer must report exactly n.
        // The final true lets it shrink and grow without reallocating; the old content needn't
        // survive, as all n frames are overwritten next.
        block.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        // Works in place: block holds input before this call and the plug-in's output after it.
        host.process (block);

        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, start, block, c, 0, n);

        start += n;

        // Waits until the end of the block just run, counted from the fixed start: after 512
        // frames at 48000 Hz that is about 10.7 ms. Sleeping for a block's length each time would
        // add the processing time to every wait and drift. A late block finds its deadline past
        // and doesn't sleep, which lets the loop catch up.
        if (realtime)
            std::this_thread::sleep_until (started + std::chrono::duration<double> (start / rate));
    }

    std::cout << "  processed " << input.getNumSamples() << " frames at " << rate << " Hz in " << blocks
              << " blocks of up to " << sizes.largest() << "\n";
    std::cout << "  input peak " << peakText (input) << ", output peak " << peakText (output)
              << ", output equals input: " << (samePcm (input, output) ? "yes" : "no") << "\n";
}

// Carries out the parsed options from loading to saving, stopping at the first failure. The number
// given to fail tells the causes apart: 1 for an unknown parameter, 2 for loading or channels, 3
// for files and input, 4 for the editor.
int run (const Options& o)
{
    korvid::host::HeadlessHost host;
    juce::String error;
    const bool showsEditor = std::any_of (o.steps.begin(), o.steps.end(),
                                          [] (const Step& s) { return s.kind == Step::Kind::editor; });

    // Done before the plug-in is loaded, and only when a step needs it, so runs without an editor
    // step don't depend on a display.
    if (showsEditor && ! korvid::host::EditorSession::prepareDisplay (error))
        return fail ("can't show the editor: " + error, 4);

    if (! host.load (o.plugin, o.rate, o.block, error))
        return fail ("can't load the plug-in: " + error, 2);

    // The layout has to be settled before the first prepare, in which the plug-in sets itself up
    // for it.
    if (! host.setChannels (o.channels))
        return fail ("the plug-in refuses " + juce::String (o.channels) + " channels", 2);

    std::cout << host.describe();

    if (o.info)
        return 0;

    // States go in first, in command-line order, and parameters after them, so that a --param
    // value overrides what a state brought along.
    for (const auto& file : o.loadStates)
    {
        juce::MemoryBlock state;

        if (! file.loadFileAsData (state))
            return fail ("can't read " + file.getFullPathName(), 3);

        host.restoreState (state);
    }

    for (const auto& assignment : o.parameters)
        if (! host.setParameter (assignment.upToFirstOccurrenceOf ("=", false, false),
                                 assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue()))
            return fail ("the plug-in has no parameter " + assignment, 1);

    // Zero frames but the full channel count, since appendPlayed grows the length and keeps the
    // channels.
    juce::AudioBuffer<float> input, played, output (o.channels, 0);

    // Made once at the --rate value and never resampled for a step. With prepare:96000, the 96000
    // frames of a 2-second input made at 48000 Hz are run as 1 second.
    if (! korvid::tools::makeToolInput (o.input, o.signal, o.seconds, o.rate, o.channels, input, error))
        return fail (error, 3);

    // A copy, because o is const while stepping through the sizes changes the object.
    auto sizes = *o.blockSizes;
    double rate = o.rate;

    for (const auto& step : o.steps)
    {
        switch (step.kind)
        {
            case Step::Kind::prepare:
                // Holds for the process and editor steps that follow, up to the next prepare. A
                // prepare without a rate goes back to --rate, not to the previous step's rate.
                rate = step.rate > 0.0 ? step.rate : o.rate;
                // The plug-in is told the largest size to come, as a block longer than announced
                // would break the contract of prepareToPlay.
                host.prepare (rate, sizes.largest());
                break;

            case Step::Kind::process:
                processInput (host, input, sizes, rate, o.realtime, played);
                // played holds one step's audio and is reused; output gathers the steps in order.
                appendPlayed (output, played);
                break;

            case Step::Kind::release:
                host.release();
                break;

            case Step::Kind::editor:
                if (! showEditor (host, o, input, rate, sizes.largest(), played, error))
                    return fail ("can't show the editor: " + error, 4);

                appendPlayed (output, played);
                break;

            case Step::Kind::reload:
                // Gives a fresh instance without the states and parameters applied above, as a
                // test of the plug-in's own start-up. Only the channels are set again, and a
                // prepare step must come before the next process.
                if (! host.reload (error))
                    return fail ("can't load the plug-in again: " + error, 2);

                if (! host.setChannels (o.channels))
                    return fail ("the plug-in refuses " + juce::String (o.channels) + " channels", 2);

                break;
        }
    }

    // A WAV file has one rate for all its frames, and the one written here is that of the last
    // prepare.
    if (o.output != juce::File() && ! korvid::tools::writeFloatWav (o.output, output, rate))
        return fail ("can't write " + o.output.getFullPathName(), 3);

    if (o.saveState != juce::File())
    {
        // Taken after all steps from the current instance, which after a reload step is the new
        // one.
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
