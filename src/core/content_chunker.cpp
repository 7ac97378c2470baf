#include "core/content_chunker.h"

#include <algorithm>
#include <array>

#include "core/release_manifest.h"

namespace core {

static_assert(kReleaseChunkSizes.max <= kMaxChunkSize, "a release chunk must fit what a manifest allows");

namespace {

// The gear hash shifts one bit a byte, so a byte leaves it 64 bytes later.
constexpr uint32_t kWindow = 64;

// One random 64-bit value per byte value, the same on every platform
// forever (cuts made by one publisher are found again by the next):
// splitmix64 from a fixed seed.
constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> gear = {};
  uint64_t state = 0x6d6f7276616e6532ull;
  for (uint64_t& value : gear) {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    value = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<uint64_t, 256> kGear = MakeGear();

// The top `bits` bits: those that depend on the whole window.
uint64_t TopBits(int bits) { return ~uint64_t{0} << (64 - bits); }

int Log2(uint32_t value) {
  int bits = 0;
  while (value > 1) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

}  // namespace

// Normalized chunking, level 2: four times less likely to cut below the
// average, four times more likely above it.
ContentChunker::ContentChunker(const ChunkSizes& sizes)
    : sizes_(sizes), smallMask_(TopBits(Log2(sizes.average) + 2)), largeMask_(TopBits(Log2(sizes.average) - 2)) {}

void ContentChunker::Feed(const uint8_t* data, size_t size, std::vector<uint64_t>* cuts) {
  const uint8_t* const end = data + size;
  while (data < end) {
    const size_t left = static_cast<size_t>(end - data);
    if (length_ < sizes_.min - kWindow) {
      // Bytes that cannot reach the hash of the first place a cut may be.
      const size_t skip = std::min<size_t>(left, sizes_.min - kWindow - length_);
      data += skip;
      length_ += static_cast<uint32_t>(skip);
      continue;
    }
    if (length_ < sizes_.min) {
      const size_t fill = std::min<size_t>(left, sizes_.min - length_);
      for (const uint8_t* stop = data + fill; data < stop; ++data) hash_ = (hash_ << 1) + kGear[*data];
      length_ += static_cast<uint32_t>(fill);
      continue;
    }
    // Tests up to the average size, or from there up to the largest.
    const bool small = length_ < sizes_.average;
    const uint64_t mask = small ? smallMask_ : largeMask_;
    const uint32_t limit = small ? sizes_.average : sizes_.max;
    const uint8_t* const stop = data + std::min<size_t>(left, limit - length_);
    const uint8_t* const from = data;
    bool found = false;
    while (data < stop) {
      hash_ = (hash_ << 1) + kGear[*data++];
      if ((hash_ & mask) == 0) {
        found = true;
        break;
      }
    }
    length_ += static_cast<uint32_t>(data - from);
    if (found || length_ == sizes_.max) Cut(cuts);
  }
}

void ContentChunker::Finish(std::vector<uint64_t>* cuts) {
  if (length_ > 0) Cut(cuts);
  chunkStart_ = 0;
}

void ContentChunker::Cut(std::vector<uint64_t>* cuts) {
  chunkStart_ += length_;
  cuts->push_back(chunkStart_);
  length_ = 0;
  hash_ = 0;
}

}  // namespace core
