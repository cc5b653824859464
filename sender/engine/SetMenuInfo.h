#pragma once
// What the face's set menu shows of the saved sets of references.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace korvid
{
struct SetMenuInfo
{
    juce::String currentSet; // the set last loaded or saved; empty when none
    bool setChosen = false;
    bool edited = false;     // the slots differ from the chosen set
    std::int32_t filledSlots = 0;
    juce::StringArray setNames;      // in the file's order
    juce::Array<int> setRefCounts;   // how many of each set's four names are not empty
};
}
