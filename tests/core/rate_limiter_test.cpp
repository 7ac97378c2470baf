#include "core/rate_limiter.h"

#include <gtest/gtest.h>

#include "core/fetch_progress.h"

namespace {

// A transfer that takes blocks of `block` bytes whenever the limiter lets
// it, on a pretended clock: the bytes taken by `untilMs`.
int64_t BytesBy(core::RateLimiter& limiter, int64_t block, uint64_t startMs, uint64_t untilMs) {
  int64_t taken = 0;
  uint64_t now = startMs;
  while (now < untilMs) {
    const uint64_t wait = limiter.WaitMs(now);
    if (wait > 0) {
      now += wait;
      continue;
    }
    limiter.Take(block, now);
    taken += block;
  }
  return taken;
}

TEST(RateLimiter, HoldsTheRateWhateverTheBlockSize) {
  const struct {
    int64_t rate;
    int64_t block;
  } cases[] = {{2000000, 512 * 1024}, {2000000, 1000}, {1000000, 16 * 1024}, {20000, 64 * 1024}, {5000000, 100}};
  for (const auto& c : cases) {
    core::RateLimiter limiter;
    limiter.SetRate(c.rate, 1000);
    // Over 10 s, within the bucket and one block of the exact amount.
    const int64_t taken = BytesBy(limiter, c.block, 1000, 11000);
    EXPECT_GE(taken, c.rate * 10 - c.block) << c.rate << " " << c.block;
    EXPECT_LE(taken, c.rate * 10 + std::max<int64_t>(c.rate / 20, 16 * 1024) + c.block) << c.rate << " " << c.block;
  }
}

TEST(RateLimiter, NoLimitNeverWaitsAndTheLimitChangesWhileRunning) {
  core::RateLimiter limiter;
  limiter.Take(1 << 30, 0);
  EXPECT_EQ(limiter.WaitMs(0), 0u);

  limiter.SetRate(1000000, 0);
  const int64_t fast = BytesBy(limiter, 10000, 0, 2000);
  limiter.SetRate(100000, 2000);
  const int64_t slow = BytesBy(limiter, 10000, 2000, 4000);
  EXPECT_NEAR(static_cast<double>(fast), 2000000.0, 80000.0);
  EXPECT_NEAR(static_cast<double>(slow), 200000.0, 30000.0);

  limiter.Take(300000, 5000);  // deep in debt: 3 s at this rate
  EXPECT_GE(limiter.WaitMs(5000), 2800u);
  limiter.SetRate(0, 5000);  // lifted: no wait at all
  EXPECT_EQ(limiter.WaitMs(5000), 0u);
}

TEST(SpeedMeter, BytesASecondOverTheLastTwoSeconds) {
  core::SpeedMeter meter;
  EXPECT_EQ(meter.BytesPerSecond(), 0);
  meter.Sample(1000, 0);
  EXPECT_EQ(meter.BytesPerSecond(), 0);
  for (uint64_t ms = 1100; ms <= 5000; ms += 100) meter.Sample(ms, static_cast<int64_t>(ms - 1000) * 1000);
  EXPECT_EQ(meter.BytesPerSecond(), 1000000);
  // It slows down to half: after two seconds the window shows only that.
  int64_t bytes = 4000000;
  for (uint64_t ms = 5100; ms <= 7000; ms += 100) meter.Sample(ms, bytes += 50000);
  EXPECT_EQ(meter.BytesPerSecond(), 500000);
  // A start over begins a new window.
  meter.Sample(7100, 0);
  EXPECT_EQ(meter.BytesPerSecond(), 0);
  EXPECT_EQ(core::FetchProgressValues("C:\\g\\a.bin", 5000000000ll, 6000000000ll, 2000000, 3),
            "C:\\g\\a.bin,5000000000,6000000000,2000000,3");
}

}  // namespace
