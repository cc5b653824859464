#pragma once
// The sizes of the blocks the host hands a plug-in: always one size, a list taken in turn, or
// sizes drawn at random from a seed, so that a block may change size on every call.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace korvid::host
{
class BlockSizes
{
public:
    /** "" (every block maxFrames), "A,B,C" (in turn, again from the start after the last) or
        "random:SEED" (1 to maxFrames); empty with the reason in error when text is none of these. */
    static std::optional<BlockSizes> parse (const juce::String& text, int maxFrames, juce::String& error);

    /** The size of the next block. */
    int next();
    /** The largest block there will be: what the plug-in is told to expect. */
    int largest() const noexcept { return largestFrames; }
    /** From the first size again, so that every run through the input is cut alike. */
    void restart();

private:
    std::vector<int> list;
    std::size_t position = 0;
    std::optional<juce::int64> seed;
    juce::Random random;
    int largestFrames = 0;
};
}
