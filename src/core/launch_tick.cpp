/*
 * Moves the epoch to 1970, then drops fractions: 15,000 units past it give "1".
 */
#include "core/launch_tick.h"

#include <cstdio>

std::string LaunchTickFromFileTime(uint64_t fileTime) {
  const long long sinceUnixEpoch = static_cast<long long>(fileTime) - 116444736000000000LL;
  const long long milliseconds = sinceUnixEpoch / 10 / 1000;
  char text[24];
  std::snprintf(text, sizeof text, "%lld", milliseconds);
  return text;
}
