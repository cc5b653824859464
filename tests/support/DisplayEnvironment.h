#pragma once
// Included once by a test program that opens windows: the whole program runs on a virtual X
// display of its own, and fails at once when none could be started.

#include "VirtualDisplay.h"

#include <gtest/gtest.h>

namespace korvid::test
{
struct DisplayEnvironment : ::testing::Environment
{
    void SetUp() override { ASSERT_TRUE (useVirtualDisplay()); }
};

[[maybe_unused]] inline auto* const displayEnvironment = ::testing::AddGlobalTestEnvironment (new DisplayEnvironment);
} // namespace korvid::test
