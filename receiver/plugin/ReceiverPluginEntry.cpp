// The entry the VST3 wrapper calls to make the receiver's processor.

#include "receiver/ReceiverProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new (std::nothrow) korvid::ReceiverProcessor();
}
