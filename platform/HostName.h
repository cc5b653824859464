#pragma once
// The computer's name as one DNS label, for the host record that multicast DNS announces.

#include <string>

namespace korvid
{
/** The first label of the system's host name (up to its first "."); "calvane" when it is empty. */
std::string hostLabel();
} // namespace korvid
