// The reference library's two files over mutated bytes: the index and the sets read whatever the
// text holds and keep only complete entries.

#include "sender/references/ReferenceLibrary.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    for (const auto& entry : korvid::parseLibraryIndex (text))
        require (entry.hash.isNotEmpty() && entry.name.isNotEmpty());

    for (const auto& set : korvid::parseSets (text))
        require (set.name.isNotEmpty());

    return 0;
}
