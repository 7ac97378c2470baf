#include "winlib/handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> g_closed;

struct CountingTraits {
  using Type = int;
  static int Invalid() { return -1; }
  static void Close(int value) { g_closed.push_back(value); }
};
using UniqueCounted = winlib::UniqueAny<CountingTraits>;

TEST(UniqueAny, ClosesEachValueExactlyOnce) {
  g_closed.clear();
  {
    UniqueCounted a(1);
    a.reset(2);  // closes 1
    a.reset();   // closes 2
    a.reset();   // nothing left
    UniqueCounted b(3);
    EXPECT_EQ(b.release(), 3);  // given up, never closed
    UniqueCounted c(4);
    UniqueCounted d(std::move(c));  // moved, closed once by d
    EXPECT_FALSE(c);
    UniqueCounted e(5);
    e = std::move(d);  // closes 5, takes 4
    e = std::move(e);  // self-move keeps 4
    EXPECT_EQ(e.get(), 4);
  }
  EXPECT_EQ(g_closed, (std::vector<int>{1, 2, 5, 4}));
}

TEST(UniqueAny, OwnsRealKernelHandles) {
  HANDLE raw = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    winlib::UniqueHandle event(raw);
    EXPECT_TRUE(event);
  }
  // Closed: the handle no longer names an object.
  EXPECT_EQ(::WaitForSingleObject(raw, 0), WAIT_FAILED);

  winlib::UniqueFileHandle none(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(none);
}

}  // namespace
