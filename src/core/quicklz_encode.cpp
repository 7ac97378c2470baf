#include "core/quicklz_encode.h"

#include <algorithm>
#include <cstring>

namespace {

// The format's limits on a match: how far back (17-bit offsets, and never
// closer than 3 bytes) and how long it may be; every match leaves at least 4
// output bytes after it, and from 11 bytes before the end the decoder
// expects literals only.
constexpr uint32_t kMinOffset = 3;
constexpr uint32_t kMaxOffset = 131071;
constexpr size_t kMinLength = 3;
constexpr size_t kMaxLength = 258;
constexpr size_t kFreeAfterMatch = 4;
constexpr size_t kTailLength = 11;
// Items one control word describes; its bit 31 is the stop mark.
constexpr int kItemsPerControlWord = 31;
// Data below this size gets the header with 1-byte size fields.
constexpr size_t kShortHeaderLimit = 216;
// Candidate positions remembered for each hash of 3 bytes.
constexpr size_t kSlotsPerBucket = 16;
constexpr int kMaxBucketBits = 14;

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The count of equal bytes at a and b, at most limit. Compared a word at a
// time while 8 bytes are left of the limit: on a little-endian machine the
// first differing byte is the lowest set byte of the difference.
size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  for (; limit - n >= 8; n += 8) {
    const uint64_t difference = Load64(a + n) ^ Load64(b + n);
    if (difference != 0) {
      int zeroBits = 0;
      for (uint64_t rest = difference; (rest & 0xff) == 0; rest >>= 8) zeroBits += 8;
      return n + static_cast<size_t>(zeroBits / 8);
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The positions last seen for each hash of 3 bytes, 16 of them in a ring
// per bucket; the table grows with the data up to 2^14 buckets (1 MiB).
class MatchFinder {
 public:
  MatchFinder(const uint8_t* data, size_t size) : data_(data), size_(size) {
    while (bucketBits_ < kMaxBucketBits && (size_t{1} << bucketBits_) * kSlotsPerBucket < size) ++bucketBits_;
    slots_.assign((size_t{1} << bucketBits_) * kSlotsPerBucket, kEmpty);
    next_.assign(size_t{1} << bucketBits_, 0);
  }

  void Insert(size_t pos) {
    if (size_ - pos < kMinLength) return;
    const size_t bucket = Bucket(pos);
    slots_[bucket * kSlotsPerBucket + next_[bucket]] = static_cast<uint32_t>(pos);
    next_[bucket] = static_cast<uint8_t>((next_[bucket] + 1) % kSlotsPerBucket);
  }

  // The longest match at pos of at most maxLength bytes (0 when none of 3
  // or more bytes lies within reach); of equal lengths, the nearest.
  size_t Find(size_t pos, size_t maxLength, uint32_t* offset) const {
    size_t best = 0;
    const uint32_t* slot = &slots_[Bucket(pos) * kSlotsPerBucket];
    for (size_t i = 0; i < kSlotsPerBucket; ++i) {
      if (slot[i] == kEmpty) continue;
      const size_t distance = pos - slot[i];
      if (distance < kMinOffset || distance > kMaxOffset) continue;
      const size_t length = CommonLength(data_ + slot[i], data_ + pos, maxLength);
      if (length > best || (length == best && length != 0 && distance < *offset)) {
        best = length;
        *offset = static_cast<uint32_t>(distance);
      }
    }
    return best >= kMinLength ? best : 0;
  }

 private:
  size_t Bucket(size_t pos) const {
    const uint8_t* p = data_ + pos;
    const uint32_t v =
        static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - bucketBits_);
  }

  // Positions below 2^32 fit; the largest one is never a candidate.
  static constexpr uint32_t kEmpty = 0xffffffff;
  const uint8_t* data_;
  size_t size_;
  int bucketBits_ = 4;
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> next_;
};

// Writes the compressed body item by item: a control word before every 31
// items, bit i set for a match as the i-th item, bit 31 as the stop mark.
class BodyWriter {
 public:
  explicit BodyWriter(size_t capacity) { body_.reserve(capacity); }

  void Literal(uint8_t byte) {
    StartItem(false);
    body_.push_back(byte);
  }

  // The shortest of the five forms that holds the match, as the format's own
  // compressor chooses (3 <= offset <= 131071, 3 <= length <= 258).
  void Match(uint32_t offset, uint32_t length) {
    StartItem(true);
    if (length == 3 && offset < 64) {
      Put(body_, offset << 2, 1);
    } else if (length == 3 && offset < 16384) {
      Put(body_, offset << 2 | 1, 2);
    } else if (length <= 18 && offset < 1024) {
      Put(body_, offset << 6 | (length - 3) << 2 | 2, 2);
    } else if (length <= 33) {
      Put(body_, offset << 7 | (length - 2) << 2 | 3, 3);
    } else {
      Put(body_, offset << 15 | (length - 3) << 7 | 3, 4);
    }
  }

  size_t size() const { return body_.size(); }

  std::vector<uint8_t> Finish() {
    if (controlPos_ != kNoControlWord) Set32(controlPos_, control_ | 1u << 31);
    return std::move(body_);
  }

 private:
  static constexpr size_t kNoControlWord = ~size_t{0};

  void StartItem(bool match) {
    if (items_ == kItemsPerControlWord) {
      if (controlPos_ != kNoControlWord) Set32(controlPos_, control_ | 1u << 31);
      controlPos_ = body_.size();
      Put(body_, 0, 4);
      control_ = 0;
      items_ = 0;
    }
    if (match) control_ |= 1u << items_;
    ++items_;
  }

  void Set32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) body_[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }

  std::vector<uint8_t> body_;
  size_t controlPos_ = kNoControlWord;
  uint32_t control_ = 0;
  int items_ = kItemsPerControlWord;
};

// The compressed body, or an empty vector as soon as it would not be smaller
// than the data.
std::vector<uint8_t> CompressBody(const uint8_t* data, size_t size) {
  if (size <= kTailLength) return {};
  BodyWriter writer(size);
  MatchFinder finder(data, size);
  size_t pos = 0;
  // Matches and literals while more than the tail is left; the decoder takes
  // the rest as literals from its first literal within the tail.
  while (size - pos > kTailLength) {
    uint32_t offset = 0;
    const size_t maxLength = std::min(kMaxLength, size - pos - kFreeAfterMatch);
    const size_t length = finder.Find(pos, maxLength, &offset);
    if (length == 0) {
      writer.Literal(data[pos]);
      finder.Insert(pos++);
    } else {
      writer.Match(offset, static_cast<uint32_t>(length));
      for (const size_t end = pos + length; pos < end; ++pos) finder.Insert(pos);
    }
    if (writer.size() >= size) return {};
  }
  for (; pos < size; ++pos) writer.Literal(data[pos]);
  if (writer.size() >= size) return {};
  return writer.Finish();
}

}  // namespace

std::vector<uint8_t> QuickLzEncode(const uint8_t* data, size_t size) {
  if (size > kQuickLzMaxDataSize) return {};
  std::vector<uint8_t> body = CompressBody(data, size);
  const bool compressed = !body.empty();
  const bool longHeader = size >= kShortHeaderLimit;
  const size_t headerSize = longHeader ? 9 : 3;
  const size_t bodySize = compressed ? body.size() : size;
  std::vector<uint8_t> stream;
  stream.reserve(headerSize + bodySize);
  // Flags: bit 0 a compressed body, bit 1 the long header, bits 2 and 3 the
  // level (3), bit 6 set as the format's compressor sets it.
  stream.push_back(static_cast<uint8_t>((compressed ? 1 : 0) | (longHeader ? 2 : 0) | 3 << 2 | 1 << 6));
  Put(stream, static_cast<uint32_t>(headerSize + bodySize), longHeader ? 4 : 1);
  Put(stream, static_cast<uint32_t>(size), longHeader ? 4 : 1);
  if (compressed) {
    stream.insert(stream.end(), body.begin(), body.end());
  } else {
    stream.insert(stream.end(), data, data + size);
  }
  return stream;
}
