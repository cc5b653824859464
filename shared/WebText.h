#pragma once
// Small text rules of the web calls: URL parameter escaping, HTML escaping, what counts as a token.

#include <juce_core/juce_core.h>

namespace korvid
{
/** ASCII letters, digits and _ - . ~ ( ) stay; every other UTF-8 byte becomes "%" and two
    upper-case hex digits. */
juce::String escapeUrlParameter (const juce::String& text);

/** Text made safe inside an HTML attribute or element: & < > " ' escaped. */
juce::String escapeHtml (const juce::String& text);

/** A token the service could have issued: printable ASCII, no blanks, not empty. Anything else
    could break a header line and is never sent. */
bool isPlainToken (const juce::String& token);

/** The studio token in a one-time studio address: what follows "#t=", URL escapes undone; "" when
    there is none or it is not a plain token. */
juce::String studioTokenOf (const juce::String& address);

/** A JSON number as a whole 64-bit number, truncated and held to the type's range; 0 for a value
    that is not a finite number. */
juce::int64 jsonWholeNumber (const juce::var& value);

/** Whether address is an http(s) address on the given site (same scheme, host and port). */
bool isAddressOnSite (const juce::String& address, const juce::String& site);
}
