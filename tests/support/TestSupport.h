#pragma once
// What the tests share: a private settings namespace and configuration folder per test, running
// the built programs as child processes, and the paths of the built deliverables.

#include "ChildProcesses.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace korvid::test
{
/** Points XDG_CONFIG_HOME at a fresh folder and KORVID_SETTINGS_NS at "test" for the scope, so that
    nothing a test does touches the user's own settings; child processes inherit both. */
class IsolatedSettings
{
public:
    IsolatedSettings();
    ~IsolatedSettings();

    /** Stores an account token in the isolated settings, as a sign-in in another program would. */
    void signIn (const juce::String& token = "tok_test") const;

    juce::File settingsFile() const;
    juce::File settingsFolder() const;

private:
    TempFolder config;
};

/** Sets an environment variable (null: unsets it) for the scope, for this process and the child
    processes it starts, and puts back what was there. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* name, const char* value);
    ~ScopedEnvironmentVariable();

private:
    juce::String name;
    bool hadValue = false;
    juce::String previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};

/** Audio files as the tools read and write them: 32-bit float WAV. */
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate);
juce::AudioBuffer<float> readWav (const juce::File& file);

/** Uniform noise within -0.9..0.9, the same for the same seed. */
juce::AudioBuffer<float> noise (int channels, int frames, int seed = 42);

/** A UDP port on loopback that was free a moment ago. */
int freeUdpPort();

juce::File hostExecutable();
juce::File senderBundle();
juce::File receiverBundle();
juce::File receiveExecutable();
juce::File sendExecutable();
juce::File settingsPeerExecutable();
}
