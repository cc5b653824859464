/*
 * Draws random live codes and keeps the process-wide set of those held; one mutex guards each
 * claim and release, so two threads can't both win a code.
 */
#include "LiveCodes.h"

#include "platform/RandomBytes.h"

#include <mutex>
#include <set>

namespace korvid
{
juce::String makeLiveCode()
{
    static constexpr char alphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    std::uint8_t bytes[8];
    randomBytes (bytes, sizeof (bytes));

    juce::String code ("hlvry-");

    // The alphabet has 31 characters, so the remainder is a valid index: byte 200 gives 14, the
    // letter r.
    for (auto b : bytes)
        code << alphabet[b % 31];

    return code;
}

namespace LiveCodeRegistry
{
namespace
{
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::set<juce::String>& codesInUse()
{
    static std::set<juce::String> codes;
    return codes;
}
}

bool claim (const juce::String& code)
{
    if (code.isEmpty())
        return false;

    const std::lock_guard<std::mutex> sl (registryLock());
    return codesInUse().insert (code).second;
}

void release (const juce::String& code)
{
    if (code.isEmpty())
        return;

    const std::lock_guard<std::mutex> sl (registryLock());
    codesInUse().erase (code);
}
}
}
