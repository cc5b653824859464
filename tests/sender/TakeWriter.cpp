// orvo-take-writer: writes takes of one name into one folder, as another plug-in instance or another
// program would, for the tests that check no take is lost.
//   orvo-take-writer FOLDER NAME COUNT MARKER [--no-lock]
// Take i holds the sample value (MARKER × 1000 + i) / 1e6 throughout.

#include "sender/takes/TakeFiles.h"

#include <iostream>
#include <vector>

int main (int argc, char* argv[])
{
    if (argc < 5)
    {
        std::cerr << "usage: orvo-take-writer FOLDER NAME COUNT MARKER [--no-lock]\n";
        return 2;
    }

    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const auto name = juce::String::fromUTF8 (argv[2]);
    const int count = juce::String (argv[3]).getIntValue();
    const int marker = juce::String (argv[4]).getIntValue();
    const auto locking =
        argc > 5 && juce::String (argv[5]) == "--no-lock" ? korvid::FolderLocking::off : korvid::FolderLocking::on;
    int failed = 0;

    for (int i = 0; i < count; ++i)
    {
        std::vector<float> frames (2 * 4800, (float) (marker * 1000 + i) / 1.0e6f);

        if (korvid::writeTakeFile (frames.data(), { 0, 4800 }, 48000.0, folder, name, locking) == juce::File())
            ++failed;
    }

    return failed == 0 ? 0 : 1;
}
