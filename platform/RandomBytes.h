#pragma once
// Random bytes from the system's preferred generator, for packet nonces, live codes and keys.

#include <cstddef>

namespace korvid
{
/** Fills count bytes at buffer; never fails (the generator aborts the process rather than repeat). */
void randomBytes (void* buffer, std::size_t count) noexcept;
}
