/*
 * Fixtures and helpers shared by the tests: settings kept in a temporary folder, environment
 * variables put back at the end of a scope, WAV files, repeatable noise, a free UDP port and the
 * paths of the built programs. The settings and variable classes change the environment of the
 * whole process, and child processes started meanwhile inherit it. Helpers that fail to write
 * report a test failure and let the test go on.
 */
#include "TestSupport.h"

#include "platform/UdpSocket.h"
#include "shared/SharedSettings.h"
#include "tools/common/FloatWav.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace korvid::test
{
IsolatedSettings::IsolatedSettings()
{
    ::setenv ("XDG_CONFIG_HOME", config.get().getFullPathName().toRawUTF8(), 1);
    ::setenv ("KORVID_SETTINGS_NS", "test", 1);
}

IsolatedSettings::~IsolatedSettings()
{
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("KORVID_SETTINGS_NS");
}

void IsolatedSettings::signIn (const juce::String& token) const
{
    juce::ApplicationProperties settings;
    openSharedSettings (settings);

    if (! writeAccountToken (*settings.getUserSettings(), token))
        ADD_FAILURE() << "could not sign in";
}

juce::File IsolatedSettings::settingsFolder() const
{
    return config.get().getChildFile ("HalvoryAudio-test");
}

juce::File IsolatedSettings::settingsFile() const
{
    return settingsFolder().getChildFile ("Korvid.settings");
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variable, const char* value) : name (variable)
{
    if (const char* old = std::getenv (variable))
    {
        hadValue = true;
        // The text is copied because a later setenv or unsetenv may invalidate the pointer from
        // getenv.
        previous = old;
    }

    if (value != nullptr)
        ::setenv (variable, value, 1);
    else
        ::unsetenv (variable);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (hadValue)
        ::setenv (name.toRawUTF8(), previous.toRawUTF8(), 1);
    else
        ::unsetenv (name.toRawUTF8());
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    if (! tools::writeFloatWav (file, audio, rate))
        ADD_FAILURE() << "could not write " << file.getFullPathName();
}

// Gives an empty buffer, with no channels and no samples, when the file is missing or is not a
// readable WAV.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioBuffer<float> audio;
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return audio; // no file: nothing was written

    juce::WavAudioFormat wav;
    // The format takes over the released stream: the reader owns it on success, and true has it
    // deleted when opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }

    return audio;
}

juce::AudioBuffer<float> noise (int channels, int frames, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (channels, frames);

    // nextFloat gives 0 up to but not including 1, so samples run from -0.9 to just under 0.9, and
    // 0.5 becomes 0. The same seed and sizes repeat the same noise.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);

    return audio;
}

int freeUdpPort()
{
    UdpSocket probe;
    // Port 0 asks the system to pick an unused port, which is then read back.
    probe.bind (0);
    return probe.getBoundPort();
}

juce::File hostExecutable() { return juce::File (ORVO_HOST_EXE); }
juce::File senderBundle() { return juce::File (ORVO_SENDER_VST3); }
juce::File receiverBundle() { return juce::File (ORVO_RECEIVER_VST3); }
juce::File receiveExecutable() { return juce::File (ORVO_RECEIVE_EXE); }
juce::File sendExecutable() { return juce::File (ORVO_SEND_EXE); }
juce::File settingsPeerExecutable() { return juce::File (ORVO_SETTINGS_PEER_EXE); }
}
