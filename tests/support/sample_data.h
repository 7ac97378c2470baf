// Deterministic sample data for codec tests, fuzz seeds and benchmarks: the
// kinds of content a game's files hold, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

enum class SampleKind {
  kText,    // markup and prose from a small vocabulary
  kRecords, // fixed-size binary records: counters, small numbers, floats, padding
  kImage,   // 8-bit gradients with noise
  kRuns,    // zero runs and short repeating patterns
  kRandom,  // already-compressed content: nothing to find
};

std::vector<uint8_t> SampleData(SampleKind kind, size_t size, uint32_t seed);

// A mix of all kinds in blocks of 4 to 64 KiB, with some earlier blocks
// repeated, in proportions like a game's packed resources.
std::vector<uint8_t> GameLikeData(size_t size, uint32_t seed);

}  // namespace testing_support
