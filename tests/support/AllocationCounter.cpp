/*
 * Replaces the global operator new and delete with malloc and free so that one thread's
 * allocations can be counted. Building a counter zeroes and arms the calling thread's tally, the
 * forms of new below then add to it, and destroying the counter disarms it.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local std::size_t allocations = 0;

void* countedMalloc (std::size_t size) noexcept
{
    if (armed)
        ++allocations;

    // malloc (0) may return null, which countedNew would take for exhausted memory and throw.
    return std::malloc (size == 0 ? 1 : size);
}

void* countedNew (std::size_t size)
{
    if (void* p = countedMalloc (size))
        return p;

    throw std::bad_alloc();
}
}

void* operator new (std::size_t size) { return countedNew (size); }
void* operator new[] (std::size_t size) { return countedNew (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countedMalloc (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countedMalloc (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace korvid::test
{
AllocationCounter::AllocationCounter()
{
    allocations = 0;
    armed = true;
}

AllocationCounter::~AllocationCounter()
{
    armed = false;
}

std::size_t AllocationCounter::count() const noexcept
{
    return allocations;
}
}
