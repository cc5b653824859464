/*
 * Turns a text option into a source of block sizes that next() hands out one by one. An engaged
 * seed selects random sizes, and otherwise a list of at least one size is cycled. parse ends with
 * restart(), so a new object is ready to use.
 */
#include "BlockSizes.h"

#include <algorithm>

namespace korvid::host
{
namespace
{
constexpr int mostFrames = 65536;
}

std::optional<BlockSizes> BlockSizes::parse (const juce::String& text, int maxFrames, juce::String& error)
{
    BlockSizes sizes;

    if (text.startsWith ("random:"))
    {
        const auto seed = text.fromFirstOccurrenceOf (":", false, false);

        if (! seed.containsOnly ("0123456789") || seed.isEmpty())
        {
            error = "a random block size needs a seed of digits: random:SEED";
            return std::nullopt;
        }

        sizes.seed = seed.getLargeIntValue();
        sizes.largestFrames = maxFrames;
    }
    else if (text.isEmpty())
    {
        sizes.list = { maxFrames };
    }
    else
    {
        for (const auto& item : juce::StringArray::fromTokens (text, ",", {}))
        {
            const int frames = item.getIntValue();

            if (! item.containsOnly ("0123456789") || frames < 1 || frames > mostFrames)
            {
                error = "block sizes must be 1 to 65536 frames, not \"" + item + "\"";
                return std::nullopt;
            }

            sizes.list.push_back (frames);
        }
    }

    if (! sizes.list.empty())
        sizes.largestFrames = *std::max_element (sizes.list.begin(), sizes.list.end());

    sizes.restart();
    return sizes;
}

int BlockSizes::next()
{
    // The end of a juce::Range is left out, so the + 1 is what lets largestFrames itself be drawn.
    if (seed)
        return random.nextInt ({ 1, largestFrames + 1 });

    const int frames = list[position];
    // For "64,128" this gives 64, 128, 64 and so on.
    position = (position + 1) % list.size();
    return frames;
}

void BlockSizes::restart()
{
    position = 0;

    // The same seed brings back the same series of sizes.
    if (seed)
        random.setSeed (*seed);
}
}
