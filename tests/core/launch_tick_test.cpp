/*
 * Checks the conversion of a Windows file time, counted in 100 ns units, to Unix milliseconds as
 * decimal text.
 */
#include "core/launch_tick.h"

#include <gtest/gtest.h>

namespace {

// The distance from 1601 to 1970; 10000 units make one millisecond.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

TEST(LaunchTick, MillisecondsSinceUnixEpoch) {
  EXPECT_EQ(LaunchTickFromFileTime(kUnixEpochAsFileTime), "0");
  EXPECT_EQ(LaunchTickFromFileTime(kUnixEpochAsFileTime + 1451606400000ULL * 10000), "1451606400000");
  // Sub-millisecond parts are dropped.
  EXPECT_EQ(LaunchTickFromFileTime(kUnixEpochAsFileTime + 1451606400000ULL * 10000 + 9999),
            "1451606400000");
}

}  // namespace
