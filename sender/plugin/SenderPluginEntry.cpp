// The entry the VST3 wrapper calls to make the sender's processor.

#include "sender/engine/KorvidProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new (std::nothrow) korvid::KorvidProcessor();
}
