#pragma once
// Counts heap allocations made on the calling thread while a scope is armed.

#include <cstddef>

namespace korvid::test
{
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const noexcept;
};
}
