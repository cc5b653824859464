#pragma once
// The service's one clock: wall time in milliseconds since 1970, which the test controls can move
// forward so that expiries are tested without waiting for them.

#include <chrono>
#include <cstdint>

namespace korvid::service
{
class ServiceClock
{
public:
    std::int64_t nowMs() const noexcept
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count() + offsetMs;
    }

    void advance (std::int64_t ms) noexcept { offsetMs += ms; }

private:
    std::int64_t offsetMs = 0;
};
}
