#include "core/retrieval_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using core::RetrievalLimits;
using core::RetrievalVerdict;
using core::RetrievalWatch;

// Every step is a moment of a pretended clock: the bytes the file holds
// then, whether the movie holds the transfer from then on, and what the
// watch says.
struct Step {
  uint64_t atMs;
  int64_t bytes;
  bool held;
  RetrievalVerdict verdict;
};

struct WatchCase {
  const char* name;
  RetrievalLimits limits;
  std::vector<Step> steps;
};

constexpr auto kGoOn = RetrievalVerdict::kGoOn;
constexpr auto kTooSlow = RetrievalVerdict::kTooSlow;
constexpr auto kPast = RetrievalVerdict::kPastDeadline;

TEST(RetrievalWatch, DeadlineAndMinimumSpeed) {
  // A deadline of 10 s; at least 100 bytes a second over every 2 s.
  const RetrievalLimits limits{10000, 100, 2000};
  const WatchCase cases[] = {
      {"fast enough in every window", limits,
       {{500, 100, false, kGoOn}, {2000, 200, false, kGoOn}, {4000, 400, false, kGoOn}, {6000, 600, false, kGoOn}}},
      {"a trickle of a byte a second", limits, {{1000, 1, false, kGoOn}, {1999, 1, false, kGoOn}, {2000, 2, false, kTooSlow}}},
      {"a fast start does not carry a slow window", limits,
       {{1000, 100000, false, kGoOn}, {2000, 100000, false, kGoOn}, {3000, 100001, false, kGoOn},
        {4000, 100001, false, kTooSlow}}},
      {"the deadline, though fast", limits,
       {{2000, 1000000, false, kGoOn}, {9999, 2000000, false, kGoOn}, {10000, 3000000, false, kPast}}},
      {"held time counts for neither rule", limits,
       {{1000, 100, true, kGoOn}, {60000, 100, false, kGoOn}, {61000, 200, false, kGoOn},
        {68000, 1000, false, kGoOn}, {70000, 1100, false, kPast}}},
      {"no minimum speed", {10000, 0, 2000}, {{5000, 0, false, kGoOn}, {9000, 0, false, kGoOn}}},
      {"no deadline", {0, 1, 1000}, {{100000, 200000, false, kGoOn}, {7200000, 8000000, false, kGoOn}}},
  };
  for (const WatchCase& c : cases) {
    RetrievalWatch watch(c.limits, 0);
    watch.StartAttempt(0, 0);
    for (const Step& step : c.steps) {
      EXPECT_EQ(watch.Check(step.atMs, step.bytes), step.verdict) << c.name << " at " << step.atMs;
      if (step.held)
        watch.Hold(step.atMs);
      else
        watch.Release(step.atMs);
    }
  }
}

// A new attempt judges its speed from its own start; the deadline runs on
// over attempts and the waits between them.
TEST(RetrievalWatch, AttemptsRestartTheWindowButNotTheDeadline) {
  RetrievalWatch watch({10000, 100, 2000}, 1000);
  watch.StartAttempt(1000, 0);
  EXPECT_EQ(watch.Check(2500, 50), kGoOn);
  EXPECT_EQ(watch.MsLeft(2500), 8500);
  // A wait of 4 s, then a second attempt that continues at 50 bytes.
  watch.StartAttempt(6500, 50);
  EXPECT_EQ(watch.Check(8000, 50), kGoOn);
  EXPECT_EQ(watch.Check(8500, 300), kGoOn);
  EXPECT_EQ(watch.Check(10500, 310), kTooSlow);
  EXPECT_EQ(watch.MsLeft(11000), 0);
  EXPECT_EQ(watch.Check(11000, 100000), kPast);
  // A hold while held, or a release without a hold, changes nothing.
  RetrievalWatch held({10000, 0, 1000}, 0);
  held.Hold(1000);
  held.Hold(5000);
  held.Release(6000);
  held.Release(9000);
  EXPECT_EQ(held.MsLeft(6000), 9000);
  EXPECT_EQ(RetrievalWatch({0, 0, 1000}, 0).MsLeft(99999), -1);
}

// A transfer's share of a minimum speed that several keep together: the
// window ends judged by the share asked at its end.
TEST(RetrievalWatch, TheMinimumSpeedMayChangeBetweenChecks) {
  RetrievalWatch watch({0, 1000, 2000}, 0);
  watch.StartAttempt(0, 0);
  watch.SetMinimumSpeed(250);  // four transfers share 1000 bytes a second
  EXPECT_EQ(watch.Check(2000, 600), kGoOn);
  watch.SetMinimumSpeed(1000);  // the others are done
  EXPECT_EQ(watch.Check(4000, 1200), kTooSlow);
}

TEST(RetrievalWatch, LimitsFromTheSettingsInMilliseconds) {
  TransferLimits settings;
  settings.DownloadDeadline = 90;
  settings.DownloadMinimumSpeed = 300;
  settings.DownloadSpeedWindow = 5;
  const RetrievalLimits limits = core::RetrievalLimitsOf(settings);
  EXPECT_EQ(limits.deadlineMs, 90000u);
  EXPECT_EQ(limits.minimumBytesPerSecond, 300);
  EXPECT_EQ(limits.speedWindowMs, 5000u);
}

// A small file is given up within half a minute when it trickles, however
// long the downloads' window; a larger one has the time the cap takes at the
// minimum speed, never beyond the downloads' deadline.
TEST(RetrievalWatch, CappedFetchesEndSoonerTheSmallerTheyAre) {
  const TransferLimits defaults;
  TransferLimits quick;
  quick.ConnectTimeout = 1;
  quick.DownloadDeadline = 90;
  quick.DownloadMinimumSpeed = 4000;
  quick.DownloadSpeedWindow = 5;
  const struct {
    const char* what;
    TransferLimits settings;
    uint64_t cap;
    uint64_t deadlineMs, windowMs;
  } cases[] = {
      {"a signature", defaults, 64, 30000 + 62, 30000},
      {"a manifest of a megabyte", defaults, 1 << 20, 30000 + 1024000, 30000},
      {"the movie: the downloads' deadline", defaults, 32u << 20, 4 * 3600 * 1000, 30000},
      {"a window shorter than twice the connect time", quick, 64, 2000 + 16, 2000},
      {"a cap past the deadline", quick, 1 << 20, 90000, 2000},
  };
  for (const auto& c : cases) {
    const RetrievalLimits limits = core::CappedFetchLimits(c.settings, c.cap);
    EXPECT_EQ(limits.deadlineMs, c.deadlineMs) << c.what;
    EXPECT_EQ(limits.speedWindowMs, c.windowMs) << c.what;
    EXPECT_EQ(limits.minimumBytesPerSecond, c.settings.DownloadMinimumSpeed) << c.what;
  }
  // A signature that trickles two bytes a second is given up at the end of
  // its first window, before its 64 bytes are through.
  RetrievalWatch watch(core::CappedFetchLimits(defaults, 64), 0);
  watch.StartAttempt(0, 0);
  EXPECT_EQ(watch.Check(29000, 58), RetrievalVerdict::kGoOn);
  EXPECT_EQ(watch.Check(30000, 60), RetrievalVerdict::kTooSlow);
}

}  // namespace
