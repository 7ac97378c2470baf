/*
 * Turns the build's key text into a list on first use; a failed parse leaves it empty, never
 * partly filled.
 */
#include "commands/trusted_keys.h"

#include "res/release_keys.h"

const std::vector<core::ReleaseKey>& TrustedReleaseKeys() {
  static const std::vector<core::ReleaseKey> keys = [] {
    std::vector<core::ReleaseKey> parsed;
    if (!core::ParseReleaseKeys(MORVANE_RELEASE_KEYS, &parsed)) parsed.clear();
    return parsed;
  }();
  return keys;
}

bool UnsignedMoviesAllowed() { return MORVANE_UNSIGNED_MOVIE != 0; }
