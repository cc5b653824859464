#pragma once
// Makes the sender's stream findable on the LAN over DNS-SD: the facade the processor starts with
// the studio's name, restarts on a new name and stops; while running it owns the mDNS responder.
// The caller serialises every call (the processor's advertiser lock).

#include "MdnsResponder.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace korvid
{
class ServiceAdvertiser
{
public:
    ServiceAdvertiser() = default;
    ~ServiceAdvertiser();

    /** Stops what runs, then advertises name at port and rate; false when no interface could
        carry it (streaming is not affected). */
    bool start (const juce::String& name, int port, double rate);
    /** Goodbyes go out; not running. */
    void stop();
    /** Announces the new rate when its rounded value changed. */
    void setSampleRate (double rate);

    bool isRunning() const noexcept { return running; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    static long long rounded (double rate) noexcept { return (long long) (rate + 0.5); }

    bool running = false;
    int port = 0;
    double sampleRate = 48000.0;
    juce::String name;
    std::unique_ptr<MdnsResponder> responder;

    JUCE_DECLARE_NON_COPYABLE (ServiceAdvertiser)
};
} // namespace korvid
