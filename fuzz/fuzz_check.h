// A fuzz target's assertion: says what failed and aborts, so that libFuzzer
// keeps the input that made it fail.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}
