#pragma once
// The browser sign-in's loopback callback: reading the token out of the browser's request and
// the small page the browser is answered with.

#include <juce_core/juce_core.h>

namespace korvid
{
/** The value of the query's first parameter called exactly "token" (after the "?" of the request
    line's target, the pairs split on "&"), with "+" as a blank and "%" escapes decoded; "" when there
    is none, when an escape is broken, or when the result is not a plain token (printable ASCII, no
    blanks). The method and the path are not looked at. */
juce::String tokenFromCallbackRequest (const juce::String& request);

/** Whether the request line's target carries the query value "state=" + expected: the one-time value
    that only the real sign-in page knows. */
bool callbackCarriesState (const juce::String& request, const juce::String& expected);

/** The whole HTTP/1.1 answer to the browser: the success page forwarding to studioTarget (which the
    caller has checked is an address on the public site) when signedIn, else the failure page. */
std::string callbackReply (bool signedIn, const juce::String& studioTarget);
}
