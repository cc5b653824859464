#pragma once
// A tool's command line.

#include <juce_core/juce_core.h>

#include <optional>

namespace korvid::tools
{
/** The arguments after the program's name into args. With none, or with --help among them, prints
    usage and gives the exit code to stop with (1 and 0). */
std::optional<int> readArguments (int argc, char* argv[], const char* usage, juce::StringArray& args);
}
