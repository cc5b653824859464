/*
 * Drives one VST3 plug-in instance from plain calls instead of a host application. load keeps the
 * bundle's first description and reload builds the instance from it; the remaining methods use
 * that instance without a null check, so a load or reload must have succeeded first. The channel
 * layout is set before prepare, and prepare comes before process. State passes through JUCE's XML
 * wrapper in both directions, so callers handle only the plug-in's own bytes.
 */
#include "HeadlessHost.h"

namespace korvid::host
{
namespace
{
// JUCE's hosting wraps a VST3 plug-in's state in this element; the plug-in's own bytes are the
// component's part of it.
constexpr auto stateTag = "VST3PluginState";
constexpr auto componentStateTag = "IComponent";

juce::String describeBus (const juce::AudioProcessor::Bus* bus)
{
    // describe asks for bus 0 on both sides, and a plug-in without an input yields null there.
    if (bus == nullptr)
        return "none";

    return "\"" + bus->getName() + "\" " + bus->getCurrentLayout().getDescription().toLowerCase();
}

juce::String parameterId (juce::AudioProcessorParameter* parameter)
{
    // Parameters without an ID string of their own go by their index, so the fourth one is
    // addressed as "3".
    if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        return withId->getParameterID();

    return juce::String (parameter->getParameterIndex());
}
}

bool HeadlessHost::load (const juce::File& bundle, double rate, int block, juce::String& error)
{
    // Kept as members because reload creates the instance again with the same rate and block size.
    sampleRate = rate;
    blockSize = block;

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return false;
    }

    // removeAndReturn takes the description out of the OwnedArray without deleting it, which
    // leaves the unique_ptr as its one owner.
    type.reset (types.removeAndReturn (0));
    return reload (error);
}

bool HeadlessHost::reload (juce::String& error)
{
    // The old instance goes before the new one is made, so the two never coexist and a failure
    // leaves instance null. Channels, parameters and state set on the old one are not carried
    // over.
    instance.reset();
    instance = format.createInstanceFromDescription (*type, sampleRate, blockSize, error);
    return instance != nullptr;
}

bool HeadlessHost::setChannels (int channels)
{
    // A count other than 1 gives stereo.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;

    if (instance->getBusCount (true) > 0) // a plug-in that makes its own audio has no input
        layout.inputBuses.add (set);

    layout.outputBuses.add (set);
    return instance->setBusesLayout (layout);
}

void HeadlessHost::prepare (double rate, int maximumBlockSize)
{
    instance->setRateAndBufferSizeDetails (rate, maximumBlockSize);
    instance->prepareToPlay (rate, maximumBlockSize);
}

void HeadlessHost::release()
{
    instance->releaseResources();
}

void HeadlessHost::process (juce::AudioBuffer<float>& buffer)
{
    // A plug-in may write MIDI into this buffer, and without clearing it those events would come
    // back as input in the next block.
    noMidi.clear();
    instance->processBlock (buffer, noMidi);
}

bool HeadlessHost::setParameter (const juce::String& idOrName, float normalisedValue)
{
    for (auto* parameter : instance->getParameters())
    {
        // The first match in parameter order wins, whether it matches by ID or by name.
        if (parameterId (parameter) == idOrName || parameter->getName (128) == idOrName)
        {
            // Values outside the normalised range are clamped, so 1.7 sets 1.0.
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalisedValue));
            return true;
        }
    }

    return false;
}

juce::MemoryBlock HeadlessHost::saveState()
{
    juce::MemoryBlock wrapped, state;
    instance->getStateInformation (wrapped);

    // Data that isn't JUCE's XML wrapper gives a null xml, and a wrapper without the component
    // element a null child; either way the returned block stays empty.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize()))
        if (const auto* component = xml->getChildByName (componentStateTag))
            state.fromBase64Encoding (component->getAllSubText());

    return state;
}

void HeadlessHost::restoreState (const juce::MemoryBlock& state)
{
    // Builds the same wrapper saveState takes apart, with MemoryBlock's own base64 form, which its
    // fromBase64Encoding reads back.
    juce::XmlElement xml (stateTag);
    xml.createNewChildElement (componentStateTag)->addTextElement (state.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
}

juce::String HeadlessHost::describe() const
{
    const auto description = instance->getPluginDescription();
    juce::String text;
    text << "loaded \"" << description.name << "\" by " << description.manufacturerName << ", version "
         << description.version << " (" << description.pluginFormatName << ")\n";
    text << "  buses: in " << describeBus (instance->getBus (true, 0)) << ", out "
         << describeBus (instance->getBus (false, 0)) << "\n";

    for (auto* parameter : instance->getParameters())
        text << "  parameter: " << parameterId (parameter) << " \"" << parameter->getName (128)
             << "\" = " << parameter->getValue() << "\n";

    return text;
}
}
