#include "commands/release_keys.h"

#include "res/release_keys.h"

const std::vector<core::ReleaseKey>& TrustedReleaseKeys() {
  // CMake has checked the keys' form; a static local is made once, on any thread.
  static const std::vector<core::ReleaseKey> keys = [] {
    std::vector<core::ReleaseKey> parsed;
    if (!core::ParseReleaseKeys(MORVANE_RELEASE_KEYS, &parsed)) parsed.clear();
    return parsed;
  }();
  return keys;
}
