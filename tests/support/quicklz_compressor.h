// A small QuickLZ level-3 compressor for test fixtures, seeds and benchmarks:
// it writes what the launcher's decoder reads (headers, stored and compressed
// bodies, the five match forms, control words, the literal tail), and its
// low-level writer also lays out hand-made, even invalid, streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// The five match forms, by what their fields hold.
enum class QuickLzMatchForm {
  kOffset6,             // 1 byte: offset < 64, length 3
  kOffset14,            // 2 bytes: offset < 16384, length 3
  kOffset10Length18,    // 2 bytes: offset < 1024, length 3 to 18
  kOffset17Length33,    // 3 bytes: offset < 131072, length 3 to 33
  kOffset17Length258,   // 4 bytes: offset < 131072, length 3 to 258
};
constexpr int kQuickLzMatchFormCount = 5;

// Whether the form's fields hold offset and length. Offsets below 3 are
// representable (the decoder refuses them).
bool CanEncodeMatch(QuickLzMatchForm form, uint32_t offset, uint32_t length);
// The shortest form that holds the match, as the format's own compressor
// chooses; length 3 to 258, offset below 131072.
QuickLzMatchForm ShortestMatchForm(uint32_t offset, uint32_t length);

// Lays out a compressed body item by item: a control word before every 31
// items, bit i for the i-th item (1 = match), bit 31 as the stop mark.
class QuickLzBodyWriter {
 public:
  void Literal(uint8_t byte);
  void Literals(const void* bytes, size_t size);
  // Throws std::invalid_argument when the form cannot hold the fields.
  void Match(QuickLzMatchForm form, uint32_t offset, uint32_t length);
  size_t controlWords() const { return controlWords_; }
  // The body, padded with zeros to 9 bytes as the format's compressor does
  // (its decoder reads 4 bytes ahead even of a lone literal).
  std::vector<uint8_t> Finish() const;

 private:
  void StartItem(bool match);

  std::vector<uint8_t> body_;
  size_t controlPos_ = 0;
  uint32_t control_ = 0;
  int itemsInWord_ = 31;
  size_t controlWords_ = 0;
};

enum class QuickLzHeaderForm {
  kAuto,   // short below 216 bytes of data, as the format's compressor does
  kShort,  // 1-byte sizes; throws std::length_error when a size does not fit
  kLong,   // 4-byte sizes
};

// Header and body. The flags carry level 3 like the format's compressor.
std::vector<uint8_t> QuickLzStream(bool compressed, QuickLzHeaderForm form, uint32_t decompressedSize,
                                   const std::vector<uint8_t>& body);

enum class QuickLzBodyForm {
  kAuto,        // stored when compressing does not make the body smaller
  kCompressed,
  kStored,
};

struct QuickLzCompressOptions {
  QuickLzHeaderForm header = QuickLzHeaderForm::kAuto;
  QuickLzBodyForm body = QuickLzBodyForm::kAuto;
  int searchDepth = 16;  // candidates tried per position
};

// What a compressed body holds, for tests that must know a form was used.
struct QuickLzCompressStats {
  bool compressed = false;
  size_t literals = 0;      // before the tail
  size_t tailLiterals = 0;  // the final literals that the decoder copies unread
  size_t matches[kQuickLzMatchFormCount] = {};
  size_t overlappingMatches = 0;  // offset smaller than length
  size_t controlWords = 0;
};

// A level-3 stream of the data: greedy matches from hash chains over the
// last 131071 bytes, offsets of 3 or more, each match leaving 4 bytes after
// it; once fewer than 11 bytes are left, literals only.
std::vector<uint8_t> QuickLzCompress(const uint8_t* data, size_t size, const QuickLzCompressOptions& options = {},
                                     QuickLzCompressStats* stats = nullptr);

}  // namespace testing_support
