#pragma once
// A message-thread timer that runs a function (what juce::TimedCallback does in later JUCE).

#include <juce_events/juce_events.h>

#include <functional>

namespace korvid
{
class CallbackTimer final : public juce::Timer
{
public:
    explicit CallbackTimer (std::function<void()> callbackToRun) : callback (std::move (callbackToRun)) {}
    ~CallbackTimer() override { stopTimer(); }

    void timerCallback() override { callback(); }

private:
    std::function<void()> callback;

    JUCE_DECLARE_NON_COPYABLE (CallbackTimer)
};
}
