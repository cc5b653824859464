#pragma once
// A tool's command line, its main, and how it stops with a message.

#include <juce_events/juce_events.h>

#include <optional>

namespace korvid::tools
{
/** The arguments after the program's name into args. With none, or with --help among them, prints
    usage and gives the exit code to stop with (1 and 0). */
std::optional<int> readArguments (int argc, char* argv[], const char* usage, juce::StringArray& args);

/** What is wrong with how a tool is asked to play ("" when nothing is): a rate of 8000 to 768000 Hz,
    blocks of 1 to 65536 frames, 1 or 2 channels, above 0 and at most 3600 seconds. */
juce::String checkPlayOptions (double rate, int block, int channels, double seconds);

/** The name fail speaks under; runTool sets it. */
void useToolName (const char* name);

/** Writes "name: message" to standard error and gives code back, as the exit code to stop with. */
int fail (const juce::String& message, int code);

/** A tool's main: the usage on --help, parse's error (exit code 1) on a bad command line, else run
    with JUCE initialised. */
template <typename Options>
int runTool (int argc, char* argv[], const char* name, const char* usage,
             bool (*parse) (const juce::StringArray&, Options&, juce::String&), int (*run) (const Options&))
{
    useToolName (name);
    juce::StringArray args;

    if (const auto stop = readArguments (argc, argv, usage, args))
        return *stop;

    Options options;
    juce::String error;

    if (! parse (args, options, error))
        return fail (error, 1);

    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
}
