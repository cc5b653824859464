/*
 * Gives the command-line tools their shared start and their error messages. runTool sets the name
 * first, so that every later fail speaks under it.
 */
#include "Arguments.h"

#include <iostream>

namespace korvid::tools
{
namespace
{
const char* toolName = "orvo";
}

void useToolName (const char* name)
{
    // Only the pointer is kept, so name must outlive every call to fail, as a string literal does.
    toolName = name;
}

int fail (const juce::String& message, int code)
{
    std::cerr << toolName << ": " << message << "\n";
    return code;
}

std::optional<int> readArguments (int argc, char* argv[], const char* usage, juce::StringArray& args)
{
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (! args.isEmpty() && ! args.contains ("--help"))
        return std::nullopt;

    std::cout << usage;
    return args.isEmpty() ? 1 : 0;
}

juce::String checkPlayOptions (double rate, int block, int channels, double seconds)
{
    // Written as "not inside the range" so that a NaN, which fails every comparison, is refused
    // too; seconds below is tested likewise.
    if (! (rate >= 8000.0 && rate <= 768000.0))
        return "the rate must be 8000 to 768000 hz";

    if (block < 1 || block > 65536)
        return "the block size must be 1 to 65536 frames";

    if (channels != 1 && channels != 2)
        return "channels must be 1 or 2";

    if (! (seconds > 0.0 && seconds <= 3600.0))
        return "seconds must be above 0 and at most 3600";

    return {};
}
}
