/*
 * Reads a version of four numbers strictly from text, and orders two versions by the highest word
 * in which they differ.
 */
#include "core/version_text.h"

#include <cstdint>

namespace core {

bool ParseFlashVersionText(std::string_view text, FlashVersion* version) {
  uint16_t parts[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    const size_t start = pos;
    uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      // Tested after every digit, so value never passes 655359 and cannot overflow however long
      // the number is; 65536 fails at its last digit.
      if (value > 0xFFFF) return false;
      ++pos;
    }
    // No digit was read for this part, as in "1..2.3" or after a closing dot.
    if (pos == start) return false;
    parts[i] = static_cast<uint16_t>(value);
  }
  if (pos != text.size()) return false;
  *version = FlashVersion::FromParts(parts[0], parts[1], parts[2], parts[3]);
  return true;
}

int CompareFlashVersions(const FlashVersion& first, const FlashVersion& second) {
  // Word 3 holds the major number.
  for (int i = 3; i >= 0; --i) {
    if (first.v[i] != second.v[i]) return first.v[i] < second.v[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace core
