// The QuickLZ level-3 decoding steps as plainly as the format states them:
// one byte at a time, signed 64-bit positions, every check in its stated
// form. Slow and obviously right, it is the oracle the fast decoder is
// compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ModelResult {
  bool headerFits = false;  // the file holds the header, the stated stream and a stored body
  bool tooLarge = false;    // the stated size is beyond maxOutput: not decoded
  size_t result = 0;        // the decompressed size, or 0 for a corrupt body
  std::vector<uint8_t> output;
};

ModelResult ModelDecode(const uint8_t* data, size_t available, size_t maxOutput);
