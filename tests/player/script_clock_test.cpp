/*
 * Drives a ScriptClock with times passed in by hand, so a limit of 5000 is crossed without
 * waiting. Begin returns a flag that goes back to End, and Pause returns a value that goes back to
 * Resume. Between those calls Expired is asked about times on both sides of a deadline. Each test
 * builds its own clock, so no state passes from one to the next.
 */
#include "player/script_clock.h"

#include <gtest/gtest.h>

namespace {

using player::ScriptClock;

constexpr uint64_t kLimit = 5000;
constexpr uint64_t kStart = 1000000;

TEST(ScriptClockTest, ACallExpiresAtItsLimitUntilItEnds) {
  ScriptClock clock(kLimit);
  EXPECT_FALSE(clock.Expired(kStart)) << "no call runs";
  const bool started = clock.Begin(kStart);
  EXPECT_TRUE(started);
  // The deadline itself counts as expired: for a start of 1000000 and a limit of 5000, 1004999 is
  // still in time and 1005000 is not.
  EXPECT_FALSE(clock.Expired(kStart + kLimit - 1));
  EXPECT_TRUE(clock.Expired(kStart + kLimit));
  EXPECT_TRUE(clock.Expired(kStart + 10 * kLimit)) << "stays expired for the rest of the call";
  clock.End(started);
  EXPECT_FALSE(clock.Expired(kStart + 10 * kLimit));
  // The next call has its whole limit again.
  const bool next = clock.Begin(kStart + 20 * kLimit);
  EXPECT_FALSE(clock.Expired(kStart + 21 * kLimit - 1));
  clock.End(next);
}

TEST(ScriptClockTest, ACallInsideARunningCallSharesItsLimit) {
  ScriptClock clock(kLimit);
  const bool outer = clock.Begin(kStart);
  // Begin inside a running call returns false, and End(false) leaves the outer call running, so a
  // flag must go back with its own call.
  const bool inner = clock.Begin(kStart + 4000);
  EXPECT_FALSE(inner);
  EXPECT_TRUE(clock.Expired(kStart + kLimit)) << "the inner call did not restart the limit";
  clock.End(inner);
  EXPECT_TRUE(clock.Expired(kStart + kLimit)) << "the outer call still runs";
  clock.End(outer);
  EXPECT_FALSE(clock.Expired(kStart + kLimit));
}

TEST(ScriptClockTest, TheHostsTimeDoesNotCount) {
  ScriptClock clock(kLimit);
  const bool started = clock.Begin(kStart);
  // 1000 of the 5000 is used here, so 4000 is left and the deadline becomes 60000 + 4000 after the
  // start.
  const ScriptClock::Paused paused = clock.Pause(kStart + 1000);
  EXPECT_FALSE(clock.Expired(kStart + 60000)) << "the host works for a minute";
  clock.Resume(paused, kStart + 60000);
  EXPECT_FALSE(clock.Expired(kStart + 60000 + 3999));
  EXPECT_TRUE(clock.Expired(kStart + 60000 + 4000));
  clock.End(started);
}

TEST(ScriptClockTest, ACallFromTheHostMeanwhileHasALimitOfItsOwn) {
  ScriptClock clock(kLimit);
  const bool outer = clock.Begin(kStart);
  const ScriptClock::Paused paused = clock.Pause(kStart + 4000);
  // The outer call is paused, so this one counts as outermost and runs to 4500 + 5000 = 9500. It
  // ends before Resume brings back the outer call with its last 1000.
  const bool nested = clock.Begin(kStart + 4500);
  EXPECT_TRUE(nested);
  EXPECT_FALSE(clock.Expired(kStart + 4500 + kLimit - 1));
  EXPECT_TRUE(clock.Expired(kStart + 4500 + kLimit));
  clock.End(nested);
  clock.Resume(paused, kStart + 20000);
  EXPECT_FALSE(clock.Expired(kStart + 20999));
  EXPECT_TRUE(clock.Expired(kStart + 21000)) << "the outer call's second left";
  clock.End(outer);
}

TEST(ScriptClockTest, AnExpiredCallStaysExpiredAfterTheHostReturns) {
  ScriptClock clock(kLimit);
  const bool started = clock.Begin(kStart);
  // The pause comes 1 past the limit. A plain unsigned subtraction would wrap to a huge time left
  // and revive the call.
  const ScriptClock::Paused paused = clock.Pause(kStart + kLimit + 1);
  clock.Resume(paused, kStart + 2 * kLimit);
  EXPECT_TRUE(clock.Expired(kStart + 2 * kLimit));
  clock.End(started);
}

TEST(ScriptClockTest, PausingWithNoCallRunningLeavesNoneRunning) {
  ScriptClock clock(kLimit);
  const ScriptClock::Paused paused = clock.Pause(kStart);
  clock.Resume(paused, kStart + 10 * kLimit);
  EXPECT_FALSE(clock.Expired(kStart + 20 * kLimit));
}

TEST(ScriptClockTest, ANewLimitHoldsFromTheNextCall) {
  ScriptClock clock(kLimit);
  const bool first = clock.Begin(kStart);
  // Begin fixes the deadline, so this call still has 5000 while the second one gets 200.
  clock.SetLimit(200);
  EXPECT_FALSE(clock.Expired(kStart + 200)) << "the running call keeps its limit";
  clock.End(first);
  const bool second = clock.Begin(kStart + 1000);
  EXPECT_FALSE(clock.Expired(kStart + 1199));
  EXPECT_TRUE(clock.Expired(kStart + 1200));
  clock.End(second);
}

}  // namespace
