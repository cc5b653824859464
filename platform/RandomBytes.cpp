/*
 * Fills a buffer with libsodium's random bytes, initialising the library first.
 */
#include "RandomBytes.h"

#include "Sodium.h"

namespace korvid
{
void randomBytes (void* buffer, std::size_t count) noexcept
{
    ensureSodium();
    randombytes_buf (buffer, count);
}
}
