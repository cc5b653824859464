#include "Arguments.h"

#include <iostream>

namespace korvid::tools
{
std::optional<int> readArguments (int argc, char* argv[], const char* usage, juce::StringArray& args)
{
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (! args.isEmpty() && ! args.contains ("--help"))
        return std::nullopt;

    std::cout << usage;
    return args.isEmpty() ? 1 : 0;
}
}
