#pragma once
// Loads a VST3 bundle with JUCE's hosting and runs audio through it, with no window and no audio
// device: what the end-to-end tests and the demo drive the built plug-ins with.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvid::host
{
class HeadlessHost
{
public:
    /** Loads the first plug-in of the bundle; error says why when it fails. */
    bool load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);
    /** Unloads the plug-in and loads it afresh from the same bundle, as a host reopening a project. */
    bool reload (juce::String& error);

    /** Asks for mono or stereo on every side the plug-in has; false when it refuses. */
    bool setChannels (int channels);

    void prepare (double sampleRate, int maximumBlockSize);
    void release();

    /** Runs one block in place (buffer holds the plug-in's channel count). */
    void process (juce::AudioBuffer<float>& buffer);

    /** Sets a parameter by ID or name to a normalised value; false when there is no such one. */
    bool setParameter (const juce::String& idOrName, float normalisedValue);

    /** The plug-in's own state, the bytes a host's project keeps for it (its VST3 component state). */
    juce::MemoryBlock saveState();
    /** Hands the plug-in these bytes as its state, whatever they hold. */
    void restoreState (const juce::MemoryBlock& state);

    /** A few lines on what was loaded: names, version, buses, parameters. */
    juce::String describe() const;

    juce::AudioPluginInstance& getInstance() { return *instance; }

private:
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> type;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer noMidi;
    double sampleRate = 48000.0;
    int blockSize = 512;
};
}
