/*
 * Exercises the QuickLZ decoder and DecompressFile with two kinds of input: streams written byte
 * by byte, whose output is known in advance, and streams from the test compressor. The hand-made
 * ones reach the match forms and the rules for refusing input. One table of bad streams is used
 * twice, against the decoder in memory and against the file function, so both must agree on what
 * is unusable. The file fixture puts old content in the target before each run, so a target left
 * untouched would show.
 */
#include "core/quicklz.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "quicklz_compressor.h"
#include "sample_data.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace testing_support;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The first n bytes of the pattern repeated without end.
Bytes Periodic(const std::string& pattern, size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
  return bytes;
}

// Hand-made streams: flags 0x4c (level 3) plus bit 0 for a compressed body
// and bit 1 for the long header.
Bytes ShortStream(bool compressed, uint8_t decompressedSize, const Bytes& body) {
  // Both sizes are single bytes here, so the body may hold at most 252 bytes before the total with
  // its 3-byte header wraps. A 15-byte body for 13 bytes of output gives the header 4d 12 0d.
  return Join({{static_cast<uint8_t>(0x4c | (compressed ? 1 : 0)), static_cast<uint8_t>(3 + body.size()),
                decompressedSize},
               body});
}

Bytes LongStream(bool compressed, uint32_t decompressedSize, const Bytes& body) {
  // The total counts the 9 header bytes too: the flags, then two 32-bit sizes, low byte first. For
  // a body of 5 bytes it is 14, written 0e 00 00 00.
  const uint32_t total = static_cast<uint32_t>(9 + body.size());
  Bytes header = {static_cast<uint8_t>(0x4e | (compressed ? 1 : 0))};
  for (uint32_t value : {total, decompressedSize})
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return Join({header, body});
}

// "abc", a match of the given bytes, then the tail literals. The control
// word marks item 3 as the match.
Bytes AbcMatchBody(const Bytes& match, const std::string& tail) {
  // Read low byte first, the control word is 0x80000008: bits 0 to 2 are clear for the three
  // literals, bit 3 is set for the match, and the top bit lies above the 31 items a word
  // describes.
  return Join({{0x08, 0x00, 0x00, 0x80}, Text("abc"), match, Text(tail)});
}

struct Decoded {
  size_t result = 0;
  Bytes output;
};

// QuickLzDecode into a buffer of exactly the stated size, so the sanitizers
// see any write past it.
Decoded Decode(const Bytes& stream) {
  QuickLzHeader header;
  // An unreadable header gives no size, so a 64-byte buffer is used and QuickLzDecode still runs:
  // it has to refuse such a stream by itself, without relying on a caller that checked the header.
  const size_t size = ReadQuickLzHeader(stream.data(), stream.size(), &header) ? header.decompressedSize : 64;
  Decoded decoded;
  decoded.output.resize(size);
  decoded.result = QuickLzDecode(stream.data(), stream.size(), decoded.output.data(), size);
  return decoded;
}

// The low bits of the first match byte pick the form. 0x0c ends in binary 00, so the offset is 12
// >> 2 = 3 and the length is 3. fe 00 ends in binary 10: the offset is 254 >> 6 = 3, and the four
// bits above the form bits hold 15, which plus 3 makes length 18. An offset shorter than the
// length reads bytes that the same match has just written. The stated size is literals, match and
// tail together, as in 3 + 18 + 4 = 25.
TEST(QuickLzDecode, DecodesEveryMatchForm) {
  const struct {
    const char* name;
    Bytes stream;
    Bytes output;
  } cases[] = {
      {"1 byte, offset 3", ShortStream(true, 13, AbcMatchBody({0x0c}, "defghij")), Text("abcabcdefghij")},
      {"2 bytes, 14-bit offset", ShortStream(true, 13, AbcMatchBody({0x0d, 0x00}, "defghij")), Text("abcabcdefghij")},
      // Offset 3, length 18: the last three bytes six times.
      {"2 bytes, length 18", ShortStream(true, 25, AbcMatchBody({0xfe, 0x00}, "1234")),
       Join({Periodic("abc", 21), Text("1234")})},
      {"3 bytes, length 20", ShortStream(true, 27, AbcMatchBody({0xcb, 0x01, 0x00}, "1234")),
       Join({Periodic("abc", 23), Text("1234")})},
      {"4 bytes, length 100", ShortStream(true, 107, AbcMatchBody({0x83, 0xb0, 0x01, 0x00}, "1234")),
       Join({Periodic("abc", 103), Text("1234")})},
      {"4 bytes, long header", LongStream(true, 107, AbcMatchBody({0x83, 0xb0, 0x01, 0x00}, "1234")),
       Join({Periodic("abc", 103), Text("1234")})},
      // Ten literals, a copy from ten back (offset 10, length 5), eight literals.
      {"copy from further back", ShortStream(true, 23, Join({{0x00, 0x04, 0x00, 0x80}, Text("abcdefghij"),
                                                              {0x8a, 0x02}, Text("XYZWVUTS")})),
       Text("abcdefghijabcdeXYZWVUTS")},
      // From a first literal with at most 11 bytes to go: all literals,
      // whatever the control bits say.
      {"tail of 11 ignores match bits", ShortStream(true, 11, Join({{0xfe, 0xff, 0xff, 0xff}, Text("elevenbytes")})),
       Text("elevenbytes")},
      {"tail of 7 ignores match bits", ShortStream(true, 7, Join({{0xfe, 0xff, 0xff, 0xff}, Text("literal")})),
       Text("literal")},
      {"stored", ShortStream(false, 5, Text("hello")), Text("hello")},
      {"stored, long header", LongStream(false, 5, Text("hello")), Text("hello")},
  };
  for (const auto& c : cases) {
    const Decoded decoded = Decode(c.stream);
    EXPECT_EQ(decoded.result, c.output.size()) << c.name;
    EXPECT_EQ(decoded.output, c.output) << c.name;
  }
}

TEST(QuickLzDecode, RefusesAnOutputSmallerThanTheStatedSize) {
  const Bytes stream = ShortStream(true, 13, AbcMatchBody({0x0c}, "defghij"));
  Bytes output(12);
  EXPECT_EQ(QuickLzDecode(stream.data(), stream.size(), output.data(), output.size()), 0u);
}

// Each rule that makes a stream unusable, as the decoder and the file
// function see it.
struct BadStream {
  const char* name;
  Bytes stream;
  int result;  // of DecompressFile
};

// The result also tells where a stream has to fail: with kDecompressBadHeader, ReadQuickLzHeader
// must already refuse it; with kDecompressCorruptBody, the header is accepted and decoding the
// body fails.
std::vector<BadStream> BadStreams() {
  const Bytes good = ShortStream(true, 13, AbcMatchBody({0x0c}, "defghij"));
  Bytes oneShort = good;
  // The header states 18 bytes, 3 of header and 15 of body; now only 17 are present.
  oneShort.pop_back();

  // 31 literals fill the first control word; the tail reaches the second
  // control word, and the body ends in it.
  QuickLzBodyWriter writer;
  writer.Literals("abcdefghijklmnopqrstuvwxyz01234", 31);
  writer.Literals("56789", 5);
  Bytes tailBody = writer.Finish();
  // The full body is 4 + 31 + 4 + 5 = 44 bytes. Cutting it to 37 leaves half of the second control
  // word.
  tailBody.resize(4 + 31 + 2);

  // Several streams are one step from a good one. After two literals, offset 3 points one byte
  // before the output. At a stated size of 24, three literals and a match of 18 leave 3 bytes
  // where 4 have to stay literals; the same match decodes at 25. The match bytes 00, 04 and 08
  // give offsets 0, 1 and 2, below the least offset of 3. The sizes of 0xffffffff must fail at the
  // header, before Decode sizes a buffer from them.
  return {
      {"empty file", {}, kDecompressBadHeader},
      {"short header cut", {0x4d, 0x10}, kDecompressBadHeader},
      {"long header cut", {0x4f, 22, 0, 0, 0, 13, 0, 0}, kDecompressBadHeader},
      {"compressed size below the header", {0x4d, 2, 0}, kDecompressBadHeader},
      {"compressed size below the long header", {0x4f, 8, 0, 0, 0, 0, 0, 0, 0}, kDecompressBadHeader},
      {"file one byte shorter than stated", oneShort, kDecompressBadHeader},
      {"stored body beyond the file", {0x4c, 3, 5, 'h', 'i'}, kDecompressBadHeader},
      {"stored 4 GiB", LongStream(false, 0xffffffff, Text("hi")), kDecompressBadHeader},
      {"compressed 4 GiB from a few bytes", LongStream(true, 0xffffffff, AbcMatchBody({0x0c}, "defghij")),
       kDecompressBadHeader},
      {"match before the output start",
       ShortStream(true, 13, Join({{0x04, 0x00, 0x00, 0x80}, Text("ab"), {0x0c}, Text("defghijk")})),
       kDecompressCorruptBody},
      {"offset 0", ShortStream(true, 13, AbcMatchBody({0x00}, "defghij")), kDecompressCorruptBody},
      {"offset 1", ShortStream(true, 13, AbcMatchBody({0x04}, "defghij")), kDecompressCorruptBody},
      {"offset 2", ShortStream(true, 13, AbcMatchBody({0x08}, "defghij")), kDecompressCorruptBody},
      {"offset 2, 4-byte form", ShortStream(true, 107, AbcMatchBody({0x83, 0x30, 0x01, 0x00}, "1234")),
       kDecompressCorruptBody},
      {"match into the last 4 bytes", ShortStream(true, 24, AbcMatchBody({0xfe, 0x00}, "123+")),
       kDecompressCorruptBody},
      {"body ends in the control word", ShortStream(true, 13, {0x08, 0x00, 0x00}), kDecompressCorruptBody},
      {"body ends before the 4 bytes read ahead", ShortStream(true, 13, AbcMatchBody({0x0c}, "de")),
       kDecompressCorruptBody},
      {"body ends in the tail", ShortStream(true, 13, AbcMatchBody({0x0c}, "defgh")), kDecompressCorruptBody},
      {"stated size beyond what the body yields", ShortStream(true, 14, AbcMatchBody({0x0c}, "defghij")),
       kDecompressCorruptBody},
      {"body ends in a control word of the tail", ShortStream(true, 36, tailBody), kDecompressCorruptBody},
  };
}

TEST(QuickLzDecode, FailsOnEveryBadStream) {
  for (const BadStream& c : BadStreams()) {
    QuickLzHeader header;
    EXPECT_EQ(ReadQuickLzHeader(c.stream.data(), c.stream.size(), &header), c.result != kDecompressBadHeader)
        << c.name;
    EXPECT_EQ(Decode(c.stream).result, 0u) << c.name;
  }
}

TEST(QuickLzDecode, TheTailSkipsControlWordsUnread) {
  QuickLzBodyWriter writer;
  writer.Literals("abcdefghijklmnopqrstuvwxyz01234", 31);
  writer.Literals("56789", 5);
  // After 31 literals a second control word stands between the 4 and the 5, so 44 body bytes hold
  // 36 of output. A decoder that did not step over those 4 bytes would put them out as text.
  const Decoded decoded = Decode(ShortStream(true, 36, writer.Finish()));
  EXPECT_EQ(decoded.result, 36u);
  EXPECT_EQ(decoded.output, Text("abcdefghijklmnopqrstuvwxyz0123456789"));
}

void ExpectRoundTrip(const Bytes& data, const QuickLzCompressOptions& options, const std::string& what) {
  const Bytes stream = QuickLzCompress(data.data(), data.size(), options);
  const Decoded decoded = Decode(stream);
  EXPECT_EQ(decoded.result, data.size()) << what;
  EXPECT_EQ(decoded.output, data) << what;
}

const SampleKind kKinds[] = {SampleKind::kText, SampleKind::kRecords, SampleKind::kImage, SampleKind::kRuns,
                             SampleKind::kRandom};

// Every size up to well past the 11-byte tail, in every header and body form.
TEST(QuickLzRoundTrip, SmallSizesInEveryForm) {
  for (SampleKind kind : kKinds) {
    for (size_t size = 0; size <= 80; ++size) {
      // The size doubles as the seed, so a failing length can be repeated by itself. The loops
      // make 5 * 81 * 4 = 1620 round trips.
      const Bytes data = SampleData(kind, size, static_cast<uint32_t>(size));
      for (QuickLzHeaderForm header : {QuickLzHeaderForm::kShort, QuickLzHeaderForm::kLong}) {
        for (QuickLzBodyForm body : {QuickLzBodyForm::kCompressed, QuickLzBodyForm::kStored}) {
          QuickLzCompressOptions options;
          options.header = header;
          options.body = body;
          ExpectRoundTrip(data, options,
                          "kind " + std::to_string(static_cast<int>(kind)) + ", " + std::to_string(size) +
                              " bytes, long header " + std::to_string(header == QuickLzHeaderForm::kLong) +
                              ", compressed " + std::to_string(body == QuickLzBodyForm::kCompressed));
        }
      }
    }
  }
}

TEST(QuickLzRoundTrip, LargeDataOfEveryKind) {
  for (SampleKind kind : kKinds) {
    for (size_t size : {size_t{1000}, size_t{100000}, size_t{400000}}) {
      ExpectRoundTrip(SampleData(kind, size, 7), {},
                      "kind " + std::to_string(static_cast<int>(kind)) + ", " + std::to_string(size) + " bytes");
    }
  }
}

// The compressor's output on mixed data holds every construct the decoder
// knows, so the round trip covers them all.
TEST(QuickLzRoundTrip, MixedDataUsesEveryConstruct) {
  const Bytes data = GameLikeData(3 << 20, 11);
  QuickLzCompressStats stats;
  const Bytes stream = QuickLzCompress(data.data(), data.size(), {}, &stats);
  EXPECT_TRUE(stats.compressed);
  EXPECT_GT(stats.literals, 0u);
  EXPECT_GT(stats.tailLiterals, 0u);
  // A form that no match used would leave its branch of the decoder untested by this round trip,
  // so each count has to be above 0.
  for (int form = 0; form < kQuickLzMatchFormCount; ++form) EXPECT_GT(stats.matches[form], 0u) << "form " << form;
  EXPECT_GT(stats.overlappingMatches, 0u);
  EXPECT_GT(stats.controlWords, 1u);
  EXPECT_LT(stream.size(), data.size() * 3 / 4);
  const Decoded decoded = Decode(stream);
  EXPECT_EQ(decoded.result, data.size());
  EXPECT_TRUE(decoded.output == data);
}

TEST(QuickLzRoundTrip, IncompressibleDataIsStored) {
  const Bytes data = SampleData(SampleKind::kRandom, 5000, 3);
  QuickLzCompressStats stats;
  const Bytes stream = QuickLzCompress(data.data(), data.size(), {}, &stats);
  EXPECT_FALSE(stats.compressed);
  EXPECT_EQ(stream.size(), 9 + data.size());
  // Bit 0 clear means a stored body and bit 1 set the long header, which accounts for the 9 bytes
  // above.
  EXPECT_EQ(stream[0] & 3, 2);
}

class DecompressFileTest : public testing::Test {
 protected:
  // Writes the stream to a source file and decompresses it into a target
  // that holds old content; returns the result and the target's bytes.
  int Run(const Bytes& stream, Bytes* target) {
    // Both files are written afresh, so a test can call Run for one stream after another. EXPECT
    // is used because gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(WriteBytes(source_, stream));
    EXPECT_TRUE(WriteBytes(target_, Text("old content")));
    const int result = DecompressFile(source_, target_);
    const auto bytes = ReadBytes(target_);
    // DecompressFile has to leave a target file even when it fails. If there is none, *target
    // stays as the caller passed it.
    EXPECT_TRUE(bytes.has_value()) << "no target file";
    if (bytes) *target = *bytes;
    return result;
  }

  // This has to be declared before the two paths: members are initialised in declaration order,
  // and both initialisers call dir_.File.
  ScratchDir dir_;
  const std::string source_ = dir_.File("source.qlz");
  const std::string target_ = dir_.File("target.bin");
};

// Three cases state a size of 0 and must succeed with an empty target, so an output of 0 bytes is
// not an error in itself. With bytes after the stream, the header's total of 8 marks where it
// ends, and the rest is ignored.
TEST_F(DecompressFileTest, WritesWhatTheStreamHolds) {
  const Bytes data = GameLikeData(1 << 20, 5);
  const struct {
    const char* name;
    Bytes stream;
    Bytes output;
  } cases[] = {
      {"stored", ShortStream(false, 5, Text("hello")), Text("hello")},
      {"compressed, short header", ShortStream(true, 25, AbcMatchBody({0xfe, 0x00}, "1234")),
       Join({Periodic("abc", 21), Text("1234")})},
      {"compressed, long header", LongStream(true, 25, AbcMatchBody({0xfe, 0x00}, "1234")),
       Join({Periodic("abc", 21), Text("1234")})},
      {"bytes after the stream", Join({ShortStream(false, 5, Text("hello")), Text("trailing")}), Text("hello")},
      {"nothing, compressed", ShortStream(true, 0, {}), {}},
      {"nothing, stored", ShortStream(false, 0, {}), {}},
      {"nothing, compressed with a body", ShortStream(true, 0, {0x00, 0x00, 0x00, 0x80, 1, 2, 3, 4, 5}), {}},
      {"1 MiB of mixed data", QuickLzCompress(data.data(), data.size()), data},
  };
  for (const auto& c : cases) {
    Bytes target;
    EXPECT_EQ(Run(c.stream, &target), kDecompressOk) << c.name;
    EXPECT_TRUE(target == c.output) << c.name << ": " << target.size() << " bytes";
  }
}

TEST_F(DecompressFileTest, ShortAndLongHeadersGiveTheSameTarget) {
  // 200 bytes fit the one-byte size fields of the short header even when stored: 3 + 200 = 203.
  const Bytes data = SampleData(SampleKind::kText, 200, 1);
  for (QuickLzBodyForm body : {QuickLzBodyForm::kCompressed, QuickLzBodyForm::kStored}) {
    Bytes fromShort, fromLong;
    QuickLzCompressOptions options;
    options.body = body;
    options.header = QuickLzHeaderForm::kShort;
    EXPECT_EQ(Run(QuickLzCompress(data.data(), data.size(), options), &fromShort), kDecompressOk);
    options.header = QuickLzHeaderForm::kLong;
    EXPECT_EQ(Run(QuickLzCompress(data.data(), data.size(), options), &fromLong), kDecompressOk);
    EXPECT_EQ(fromShort, data);
    EXPECT_EQ(fromLong, data);
  }
}

TEST_F(DecompressFileTest, BadStreamsFailAndLeaveTheTargetEmpty) {
  for (const BadStream& c : BadStreams()) {
    Bytes target;
    EXPECT_EQ(Run(c.stream, &target), c.result) << c.name;
    // Run put old content there, so an empty target shows that it was cleared and that no partly
    // decoded output stayed behind.
    EXPECT_TRUE(target.empty()) << c.name;
  }
}

TEST_F(DecompressFileTest, MissingSourceFailsAndLeavesAnEmptyTarget) {
  // No target exists beforehand in this test, so DecompressFile itself must create it although the
  // source cannot be opened.
  EXPECT_EQ(DecompressFile(dir_.File("missing.qlz"), target_), kDecompressSourceNotOpened);
  const auto target = ReadBytes(target_);
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(target->empty());
}

TEST_F(DecompressFileTest, TargetThatCannotBeCreatedFails) {
  ASSERT_TRUE(WriteBytes(source_, ShortStream(false, 5, Text("hello"))));
  // The source is good, so the failure can only come from the target, whose folder does not exist.
  EXPECT_EQ(DecompressFile(source_, dir_.File("no-such-folder/target.bin")), kDecompressTargetNotOpened);
}

}  // namespace
