/*
 * Turns data into a QuickLZ stream in three layers. CompressBody walks the data, asks MatchFinder
 * for the longest earlier match and hands literals and matches to QuickLzBodyWriter, which
 * interleaves them with control words. QuickLzCompress keeps that body or takes the raw bytes
 * instead, and QuickLzStream puts the size header in front. Neither the writer nor QuickLzStream
 * checks that a body decodes to the announced size.
 */
#include "quicklz_compressor.h"

#include <algorithm>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr uint32_t kMaxOffset = 131071;
constexpr uint32_t kMaxLength = 258;
constexpr size_t kFreeAfterMatch = 4;
constexpr size_t kLastMatchStart = 11;  // matches only while this many bytes are left
constexpr size_t kMinBodySize = 9;

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Set32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Hash chains over the last 131072 positions; smaller tables for small data.
class MatchFinder {
 public:
  // Both table sizes are powers of two. The window covers the whole data or 131072 positions, so a
  // slot of prev_ is not reused while its position is still within kMaxOffset.
  MatchFinder(const uint8_t* data, size_t size, int depth) : data_(data), size_(size), depth_(depth) {
    while (window_ < 131072 && window_ < size) window_ *= 2;
    while (hashBits_ < 16 && (size_t{1} << hashBits_) < size) ++hashBits_;
    head_.assign(size_t{1} << hashBits_, kNone);
    prev_.assign(window_, kNone);
  }

  void Insert(size_t pos) {
    // The hash reads three bytes, so the last two positions are never entered.
    if (pos + 3 > size_) return;
    const uint32_t h = Hash3(data_ + pos);
    prev_[pos & (window_ - 1)] = head_[h];
    head_[h] = static_cast<uint32_t>(pos);
  }

  // The longest match at pos of at most maxLength bytes, the nearest of equals.
  uint32_t Find(size_t pos, size_t maxLength, uint32_t* offset) const {
    uint32_t best = 0;
    // Needs three readable bytes at pos; CompressBody calls only with at least 11 left. Positions
    // that merely share the hash do no harm, since the bytes themselves are compared.
    uint32_t candidate = head_[Hash3(data_ + pos)];
    for (int tries = depth_; candidate != kNone && tries > 0; --tries) {
      const size_t distance = pos - candidate;
      if (distance > kMaxOffset) break;
      // Nearer candidates are passed over but still use up a try, because the decoder refuses
      // offsets below 3.
      if (distance >= 3) {
        size_t length = 0;
        while (length < maxLength && data_[candidate + length] == data_[pos + length]) ++length;
        // Candidates come nearest first, so only a strictly longer match may replace the best one.
        if (length > best) {
          best = static_cast<uint32_t>(length);
          *offset = static_cast<uint32_t>(distance);
          if (length == maxLength) break;
        }
      }
      const uint32_t next = prev_[candidate & (window_ - 1)];
      // Positions along a chain must fall, which also guarantees that the walk ends.
      if (next == kNone || next >= candidate) break;
      candidate = next;
    }
    return best;
  }

 private:
  uint32_t Hash3(const uint8_t* p) const {
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - hashBits_);
  }

  static constexpr uint32_t kNone = 0xffffffff;
  const uint8_t* data_;
  size_t size_;
  int depth_;
  size_t window_ = 64;
  int hashBits_ = 8;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> prev_;
};

std::vector<uint8_t> CompressBody(const uint8_t* data, size_t size, int depth, QuickLzCompressStats* stats) {
  QuickLzBodyWriter writer;
  MatchFinder finder(data, size, depth);
  size_t pos = 0;
  while (size - pos >= kLastMatchStart) {
    uint32_t offset = 0;
    // With 11 bytes left a match may take 7. Since 4 bytes always remain after a match, pos cannot
    // pass size and the unsigned subtraction cannot wrap.
    const size_t maxLength = std::min<size_t>(kMaxLength, size - pos - kFreeAfterMatch);
    const uint32_t length = finder.Find(pos, maxLength, &offset);
    if (length < 3) {
      writer.Literal(data[pos]);
      finder.Insert(pos++);
      ++stats->literals;
      continue;
    }
    const QuickLzMatchForm form = ShortestMatchForm(offset, length);
    writer.Match(form, offset, length);
    ++stats->matches[static_cast<int>(form)];
    if (offset < length) ++stats->overlappingMatches;
    // Every position the match covers is entered, so later matches can start inside it. This
    // follows Find, which would otherwise meet pos itself as a candidate.
    for (size_t end = pos + length; pos < end; ++pos) finder.Insert(pos);
  }
  stats->tailLiterals = size - pos;
  for (; pos < size; ++pos) writer.Literal(data[pos]);
  stats->controlWords = writer.controlWords();
  return writer.Finish();
}

}  // namespace

bool CanEncodeMatch(QuickLzMatchForm form, uint32_t offset, uint32_t length) {
  switch (form) {
    case QuickLzMatchForm::kOffset6: return offset < 64 && length == 3;
    case QuickLzMatchForm::kOffset14: return offset < 16384 && length == 3;
    case QuickLzMatchForm::kOffset10Length18: return offset < 1024 && length >= 3 && length <= 18;
    case QuickLzMatchForm::kOffset17Length33: return offset <= kMaxOffset && length >= 3 && length <= 33;
    case QuickLzMatchForm::kOffset17Length258: return offset <= kMaxOffset && length >= 3 && length <= kMaxLength;
  }
  return false;
}

QuickLzMatchForm ShortestMatchForm(uint32_t offset, uint32_t length) {
  if (length == 3 && offset < 64) return QuickLzMatchForm::kOffset6;
  if (length == 3 && offset < 16384) return QuickLzMatchForm::kOffset14;
  if (length <= 18 && offset < 1024) return QuickLzMatchForm::kOffset10Length18;
  if (length <= 33) return QuickLzMatchForm::kOffset17Length33;
  return QuickLzMatchForm::kOffset17Length258;
}

// Must run before the item's own bytes are appended, as a new control word goes ahead of them. The
// count starts at 31, so the first item opens a word. The word is rewritten after each item:
// literal, match, literal gives 0x80000002.
void QuickLzBodyWriter::StartItem(bool match) {
  if (itemsInWord_ == 31) {
    controlPos_ = body_.size();
    Put(body_, 0, 4);
    control_ = 0;
    itemsInWord_ = 0;
    ++controlWords_;
  }
  if (match) control_ |= 1u << itemsInWord_;
  ++itemsInWord_;
  Set32(body_, controlPos_, control_ | 1u << 31);
}

void QuickLzBodyWriter::Literal(uint8_t byte) {
  StartItem(false);
  body_.push_back(byte);
}

void QuickLzBodyWriter::Literals(const void* bytes, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) Literal(p[i]);
}

void QuickLzBodyWriter::Match(QuickLzMatchForm form, uint32_t offset, uint32_t length) {
  // Checked before StartItem, so a refused match leaves the body unchanged.
  if (!CanEncodeMatch(form, offset, length)) throw std::invalid_argument("match form cannot hold the fields");
  StartItem(true);
  // The low two bits tell the forms apart, except that both 17-bit forms use 3. There the next
  // five bits decide: length - 2 is at least 1 in the 3-byte form, while zero marks the 4-byte
  // one. Offset 100 with length 5 in kOffset10Length18 gives 6400 | 8 | 2 = 0x190A, stored as 0A
  // 19.
  switch (form) {
    case QuickLzMatchForm::kOffset6: Put(body_, offset << 2, 1); break;
    case QuickLzMatchForm::kOffset14: Put(body_, offset << 2 | 1, 2); break;
    case QuickLzMatchForm::kOffset10Length18: Put(body_, offset << 6 | (length - 3) << 2 | 2, 2); break;
    case QuickLzMatchForm::kOffset17Length33: Put(body_, offset << 7 | (length - 2) << 2 | 3, 3); break;
    case QuickLzMatchForm::kOffset17Length258: Put(body_, offset << 15 | (length - 3) << 7 | 3, 4); break;
  }
}

std::vector<uint8_t> QuickLzBodyWriter::Finish() const {
  std::vector<uint8_t> body = body_;
  // Without items there is still one control word, holding only the stop mark.
  if (body.empty()) Put(body, 1u << 31, 4);
  if (body.size() < kMinBodySize) body.resize(kMinBodySize, 0);
  return body;
}

std::vector<uint8_t> QuickLzStream(bool compressed, QuickLzHeaderForm form, uint32_t decompressedSize,
                                   const std::vector<uint8_t>& body) {
  bool longHeader = form == QuickLzHeaderForm::kLong;
  // The short header's total is one byte and counts the 3 header bytes, so a body of 253 bytes
  // already needs the long form.
  if (form == QuickLzHeaderForm::kAuto) longHeader = decompressedSize >= 216 || body.size() + 3 > 255;
  const size_t headerSize = longHeader ? 9 : 3;
  // Summed in 64 bits, so that a total beyond 32 bits is caught below instead of wrapping.
  const uint64_t total = headerSize + static_cast<uint64_t>(body.size());
  if (total > (longHeader ? 0xffffffffu : 255u) || (!longHeader && decompressedSize > 255))
    throw std::length_error("the stream's sizes do not fit its header");
  std::vector<uint8_t> stream;
  stream.reserve(static_cast<size_t>(total));
  // Bits 2 and 3: level 3; bit 6: set by the format's compressor.
  stream.push_back(static_cast<uint8_t>((compressed ? 1 : 0) | (longHeader ? 2 : 0) | 3 << 2 | 1 << 6));
  Put(stream, static_cast<uint32_t>(total), longHeader ? 4 : 1);
  Put(stream, decompressedSize, longHeader ? 4 : 1);
  stream.insert(stream.end(), body.begin(), body.end());
  return stream;
}

std::vector<uint8_t> QuickLzCompress(const uint8_t* data, size_t size, const QuickLzCompressOptions& options,
                                     QuickLzCompressStats* stats) {
  if (size > 0xffffffffu - 400) throw std::length_error("too large for a stream");
  QuickLzCompressStats counts;
  std::vector<uint8_t> body;
  if (options.body != QuickLzBodyForm::kStored) body = CompressBody(data, size, options.searchDepth, &counts);
  // A tie is stored: 5 literals take a 4-byte control word plus 5 bytes, and 9 is not below 5.
  counts.compressed = options.body == QuickLzBodyForm::kCompressed ||
                      (options.body == QuickLzBodyForm::kAuto && body.size() < size);
  if (!counts.compressed) {
    // Drops the counts of the discarded body, so the stats of a stored stream are all zero.
    counts = QuickLzCompressStats();
    body.assign(data, data + size);
  }
  if (stats) *stats = counts;
  return QuickLzStream(counts.compressed, options.header, static_cast<uint32_t>(size), body);
}

}  // namespace testing_support
