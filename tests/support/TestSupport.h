#pragma once
// What the tests share: a private settings namespace and configuration folder per test, running
// the built programs as child processes, and the paths of the built deliverables.

#include <juce_core/juce_core.h>

namespace korvid::test
{
/** A temporary folder, deleted with its contents at the end of the scope. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

/** Points XDG_CONFIG_HOME at a fresh folder and KORVID_SETTINGS_NS at "test" for the scope, so that
    nothing a test does touches the user's own settings; child processes inherit both. */
class IsolatedSettings
{
public:
    IsolatedSettings();
    ~IsolatedSettings();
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

struct ProcessResult
{
    int exitCode = -1;
    juce::String output; // standard output and error together
};

/** Runs a program to its end (or kills it after timeoutMs). */
ProcessResult runProcess (const juce::StringArray& command, int timeoutMs = 60000);

juce::File hostExecutable();
juce::File senderBundle();
juce::File settingsPeerExecutable();
}
