#pragma once
// Live codes: the names of live streams, and the registry that keeps two sender instances in one
// process from ever holding the same one.

#include <juce_core/juce_core.h>

namespace korvid
{
/** "hlvry-" and 8 characters from "abcdefghjkmnpqrstuvwxyz23456789", drawn from system random bytes. */
juce::String makeLiveCode();

/** The process-wide set of live codes in use: a code belongs to one instance from its claim to its
    release. */
namespace LiveCodeRegistry
{
    /** False for an empty code or one held already; otherwise the code is now the caller's. */
    bool claim (const juce::String& code);
    void release (const juce::String& code);
}
}
