#pragma once
// Running the message loop from a tool's or a test's main thread, for the results that come back
// to it.

#include <juce_events/juce_events.h>

#include <functional>

namespace korvid::tools
{
/** Runs the message loop until condition holds or timeoutMs pass; whether it held. */
inline bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}
}
