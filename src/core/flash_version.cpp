/*
 * Prints the words from v[3] down, since the major number sits last.
 */
#include "core/flash_version.h"

#include <cstdio>

std::string FlashVersion::ToString() const {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[3], v[2], v[1], v[0]);
  return text;
}
