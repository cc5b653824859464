#pragma once
// Temporary folders and child processes, for the tests and for the benchmarks that set up the
// same namespaces (no test framework in here).

#include <juce_core/juce_core.h>

#include <memory>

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

struct ProcessResult
{
    int exitCode = -1;
    juce::String output; // standard output and error together
};

/** Runs a program to its end (or kills it after timeoutMs). */
ProcessResult runProcess (const juce::StringArray& command, int timeoutMs = 60000);

/** Starts a program that the test leaves running while it does its part; null when it cannot. */
std::unique_ptr<juce::ChildProcess> startProcess (const juce::StringArray& command);

} // namespace korvid::test
