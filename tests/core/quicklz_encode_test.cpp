/*
 * Checks the QuickLZ encoder by handing its streams to the real decoder and comparing the result
 * with the input. The inputs come from fixed seeds or simple patterns, so a failure repeats
 * exactly. The round-trip test also pins the choice between a stored and a compressed body and the
 * length of the header. The other two tests look at sizes alone: how far back a match reaches, and
 * how well larger data packs.
 */
#include "core/quicklz_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/quicklz.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::SampleData;
using testing_support::SampleKind;

Bytes Repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

Bytes Periodic(const std::string& pattern, size_t n) {
  Bytes bytes(n);
  // The pattern must not be empty, since the index is taken modulo its length.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
  return bytes;
}

// A random block of `block` bytes, `gap` zero bytes, and the block again:
// its repeat lies block + gap bytes back.
Bytes BlockAgainAfter(size_t block, size_t gap) {
  Bytes data = SampleData(SampleKind::kRandom, block, 9);
  // The copy is needed because growing a vector may move its storage, which would break iterators
  // into itself. With block 64 and gap 131007 the second copy starts at 131071, its distance from
  // the first.
  const Bytes first = data;
  data.resize(block + gap, 0);
  data.insert(data.end(), first.begin(), first.end());
  return data;
}

struct Decoded {
  QuickLzHeader header;
  size_t result = 0;
  Bytes output;
};

// The launcher's decoder, into a buffer of exactly the stated size.
Decoded Decode(const Bytes& stream) {
  Decoded decoded;
  // A refused header leaves result 0 and an empty output, which is also the right answer for empty
  // input, so the header expectations matter for that case.
  if (!ReadQuickLzHeader(stream.data(), stream.size(), &decoded.header)) return decoded;
  decoded.output.resize(decoded.header.decompressedSize);
  decoded.result = QuickLzDecode(stream.data(), stream.size(), decoded.output.data(), decoded.output.size());
  return decoded;
}

enum class Body { kStored, kCompressed };

TEST(QuickLzEncode, TheDecoderGivesEveryInputBack) {
  const struct {
    const char* name;
    Bytes data;
    Body body;
  } cases[] = {
      {"empty", {}, Body::kStored},
      {"1 byte", {0x41}, Body::kStored},
      {"11 bytes, all tail", Repeat('a', 11), Body::kStored},
      {"12 bytes of a run", Repeat('a', 12), Body::kStored},
      {"40 bytes of a run", Repeat('a', 40), Body::kCompressed},
      {"text below the long header", SampleData(SampleKind::kText, 215, 1), Body::kCompressed},
      {"text at the long header", SampleData(SampleKind::kText, 216, 1), Body::kCompressed},
      {"256 bytes of text", SampleData(SampleKind::kText, 256, 2), Body::kCompressed},
      {"a run longer than the longest match", Repeat(0, 1000), Body::kCompressed},
      {"a run of 258 and 4 more", Repeat(7, 262), Body::kCompressed},
      {"3-byte period (the closest match)", Periodic("abc", 300), Body::kCompressed},
      {"text", SampleData(SampleKind::kText, 100000, 3), Body::kCompressed},
      {"records", SampleData(SampleKind::kRecords, 100000, 4), Body::kCompressed},
      {"image", SampleData(SampleKind::kImage, 100000, 5), Body::kCompressed},
      {"runs", SampleData(SampleKind::kRuns, 100000, 6), Body::kCompressed},
      {"random", SampleData(SampleKind::kRandom, 100000, 7), Body::kStored},
      {"random, 200 bytes", SampleData(SampleKind::kRandom, 200, 8), Body::kStored},
      {"a repeat at the farthest offset", BlockAgainAfter(64, 131071 - 64), Body::kCompressed},
      {"a repeat just beyond it", BlockAgainAfter(64, 131072 - 64), Body::kCompressed},
      {"mixed game data", testing_support::GameLikeData(1 << 20, 11), Body::kCompressed},
  };
  for (const auto& c : cases) {
    const Bytes stream = QuickLzEncode(c.data.data(), c.data.size());
    const Decoded decoded = Decode(stream);
    EXPECT_EQ(decoded.header.compressed, c.body == Body::kCompressed) << c.name;
    // 215 bytes still get the 3-byte header and 216 the 9-byte one; two of the text cases sit on
    // either side of this limit.
    EXPECT_EQ(decoded.header.headerSize, c.data.size() < 216 ? 3u : 9u) << c.name;
    EXPECT_EQ(decoded.header.compressedSize, stream.size()) << c.name;
    EXPECT_EQ(decoded.result, c.data.size()) << c.name;
    EXPECT_TRUE(decoded.output == c.data) << c.name;
    if (c.body == Body::kStored) {
      EXPECT_EQ(stream.size(), decoded.header.headerSize + c.data.size()) << c.name;
    } else {
      EXPECT_LT(stream.size(), c.data.size()) << c.name;
    }
  }
}

TEST(QuickLzEncode, FindsRepeatsUpToTheFarthestOffset) {
  // The length is written out because the input is a temporary: 64 + 131007 + 64 is 131071 + 64.
  // The match costs at most 4 bytes and must leave the last 4 of the 64 as literals, so it saves
  // about 56 bytes, which the margin of 50 allows for.
  const size_t farthest = QuickLzEncode(BlockAgainAfter(64, 131071 - 64).data(), 131071 + 64).size();
  const size_t beyond = QuickLzEncode(BlockAgainAfter(64, 131072 - 64).data(), 131072 + 64).size();
  // The repeat at 131071 bytes is one match; one byte further it is 64 literals.
  EXPECT_GT(beyond, farthest + 50);
}

TEST(QuickLzEncode, CompressesLikeALevel3Compressor) {
  const struct {
    const char* name;
    Bytes data;
    size_t atMostPercent;
  } cases[] = {
      {"text", SampleData(SampleKind::kText, 1 << 20, 1), 45},
      {"runs", SampleData(SampleKind::kRuns, 1 << 20, 2), 25},
      {"zeros", Repeat(0, 1 << 20), 2},
  };
  for (const auto& c : cases) {
    const size_t size = QuickLzEncode(c.data.data(), c.data.size()).size();
    // Multiplying both sides avoids the rounding of an integer division: 1 MiB of text at 45
    // percent may take up to 471859 bytes.
    EXPECT_LE(size * 100, c.data.size() * c.atMostPercent) << c.name << ": " << size << " bytes";
  }
}

}  // namespace
