// A Flash Player version a.b.c.d. The kit's layout keeps the major number
// last: word 0 is d, word 3 is a. Versions are only ever compared for equality.
#pragma once

#include <cstdint>
#include <string>

struct FlashVersion {
  uint16_t v[4] = {0, 0, 0, 0};

  static FlashVersion FromParts(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    FlashVersion version;
    version.v[0] = d;
    version.v[1] = c;
    version.v[2] = b;
    version.v[3] = a;
    return version;
  }

  friend bool operator==(const FlashVersion& x, const FlashVersion& y) {
    return x.v[0] == y.v[0] && x.v[1] == y.v[1] && x.v[2] == y.v[2] && x.v[3] == y.v[3];
  }
  friend bool operator!=(const FlashVersion& x, const FlashVersion& y) { return !(x == y); }

  // "a.b.c.d", as the log prints it.
  std::string ToString() const;
};
