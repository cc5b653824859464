#include "TestSupport.h"

#include <cstdlib>

namespace korvid::test
{
TempFolder::TempFolder()
    : folder (juce::File::createTempFile ("orvo-test"))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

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

ProcessResult runProcess (const juce::StringArray& command, int timeoutMs)
{
    juce::ChildProcess child;
    ProcessResult result;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "could not start " + command[0];
        return result;
    }

    result.output = child.readAllProcessOutput();

    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        result.output << "\n(killed after " << timeoutMs << " ms)";
        return result;
    }

    result.exitCode = (int) child.getExitCode();
    return result;
}

juce::File hostExecutable() { return juce::File (ORVO_HOST_EXE); }
juce::File senderBundle() { return juce::File (ORVO_SENDER_VST3); }
juce::File settingsPeerExecutable() { return juce::File (ORVO_SETTINGS_PEER_EXE); }
}
