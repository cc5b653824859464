#pragma once
// The time the transport's rules run on (expiry, warnings, talkback activity, the test tone), as a
// seam: the parts read it through this interface, so tests can drive time instead of sleeping.

namespace korvid
{
class Clock
{
public:
    virtual ~Clock() = default;
    /** Milliseconds on a steady clock; only differences mean anything. */
    virtual double nowMs() const noexcept = 0;
};

/** The process's steady clock. */
const Clock& steadyClock() noexcept;
}
