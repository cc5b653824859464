#pragma once
// A clock the test sets by hand, for the rules that depend on time.

#include "transport/Clock.h"

#include <atomic>

namespace korvid::test
{
class ManualClock final : public Clock
{
public:
    explicit ManualClock (double startMs = 1000000.0) : now (startMs) {}
    double nowMs() const noexcept override { return now.load(); }
    void advance (double ms) noexcept { now = now.load() + ms; }

private:
    std::atomic<double> now;
};
}
