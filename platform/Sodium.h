#pragma once
// libsodium, initialised once per process before any of its calls.

#include <sodium.h>

namespace korvid
{
/** Safe to call from any thread, any number of times. */
void ensureSodium() noexcept;
}
