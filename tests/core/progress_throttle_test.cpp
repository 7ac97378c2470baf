#include "core/progress_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The ticks (of a pretended clock) at which progress is reported, and how
// many of them may become events for one task.
TEST(ProgressThrottle, AtMostOneEventPer50Milliseconds) {
  const struct {
    const char* name;
    std::vector<uint32_t> ticks;
    int events;
  } cases[] = {
      {"49 ms apart", {1000, 1049}, 1},
      {"50 ms apart", {1000, 1050}, 2},
      {"a burst, then 50 ms after the first", {1000, 1001, 1020, 1049, 1050, 1051}, 2},
      {"across the tick's wrap, 49 ms", {0xFFFFFFF0u, 0x00000021u}, 1},
      {"across the tick's wrap, 50 ms", {0xFFFFFFF0u, 0x00000022u}, 2},
      {"a slow transfer", {5000, 6000, 7000}, 3},
      {"the first report of a task goes out at once", {123456}, 1},
  };
  for (const auto& c : cases) {
    uint32_t lastTick = 0;  // as a task starts
    int events = 0;
    for (uint32_t now : c.ticks) events += core::TakeProgressSlot(now, lastTick);
    EXPECT_EQ(events, c.events) << c.name;
  }
}

TEST(ProgressThrottle, TheRefusedReportDoesNotMoveTheWindow) {
  uint32_t lastTick = 0;
  ASSERT_TRUE(core::TakeProgressSlot(1000, lastTick));
  EXPECT_FALSE(core::TakeProgressSlot(1030, lastTick));
  EXPECT_EQ(lastTick, 1000u);
  EXPECT_TRUE(core::TakeProgressSlot(1050, lastTick));  // 50 after 1000, not after 1030
  EXPECT_EQ(lastTick, 1050u);
}

}  // namespace
