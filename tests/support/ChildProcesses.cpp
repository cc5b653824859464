/*
 * Gives tests a scratch folder and two ways to run a program: to its end with the output
 * collected, or left running in the caller's hands.
 */
#include "ChildProcesses.h"

namespace korvid::test
{
TempFolder::TempFolder() : folder (juce::File::createTempFile ("orvo-test"))
{
    // createTempFile only picks an unused name; the folder does not exist until this call.
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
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

    // Output is drained before the wait, because a child that fills the pipe blocks and would not
    // exit.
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

std::unique_ptr<juce::ChildProcess> startProcess (const juce::StringArray& command)
{
    auto child = std::make_unique<juce::ChildProcess>();

    if (! child->start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return nullptr;

    return child;
}

} // namespace korvid::test
