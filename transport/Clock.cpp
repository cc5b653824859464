/*
 * Hands out one shared object that reads the monotonic clock as fractional milliseconds,
 * constructed on the first call.
 */
#include "Clock.h"

#include <chrono>

namespace korvid
{
namespace
{
class SteadyClock final : public Clock
{
public:
    double nowMs() const noexcept override
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};
}

const Clock& steadyClock() noexcept
{
    static const SteadyClock clock;
    return clock;
}
}
