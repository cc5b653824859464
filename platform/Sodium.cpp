#include "Sodium.h"

#include <cstdlib>

namespace korvid
{
void ensureSodium() noexcept
{
    // sodium_init is itself thread-safe; the static only saves the repeated call.
    static const bool ready = [] { return sodium_init() >= 0; }();

    if (! ready)
        std::abort();
}
}
