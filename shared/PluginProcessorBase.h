#pragma once
// The base of the family's plug-in processors: the answers they all give a host alike (no MIDI, no
// tail, one program named "default", nothing to release, no editor), so each states only its own.

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvid
{
class PluginProcessorBase : public juce::AudioProcessor
{
public:
    explicit PluginProcessorBase (const BusesProperties& buses) : juce::AudioProcessor (buses) {}

    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "default"; }
    void changeProgramName (int, const juce::String&) override {}
};
}
