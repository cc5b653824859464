#pragma once
// One browser sign-in: a one-shot listener on the first free loopback callback port, the maker's
// sign-in page opened with its address, and the wait for the browser to come back with the token.

#include "platform/LoopbackListener.h"

#include <juce_core/juce_core.h>

namespace korvid
{
class ServiceRequests;

class BrowserSignIn
{
public:
    /** On a pool thread, once: the token the browser came back with; "" when no callback port was
        free, the browser could not be started, waitMs passed, close() ended the wait, or the browser
        came back without a token. The page the browser is answered with forwards it to the studio,
        by a one-time address from requests when there is one. The listener is closed at the end. */
    juce::String run (ServiceRequests& requests, int waitMs);

    /** Any thread: ends the wait at once. */
    void close() { listener.close(); }

private:
    juce::String awaitCallback (ServiceRequests& requests, const juce::String& stateValue, int waitMs);

    LoopbackListener listener;
};
}
