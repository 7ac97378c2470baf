// The demo server packs game files with its own QuickLZ writer in Python; the
// launcher must get every byte back. Each case runs the real packer script on
// a real file and decodes the result with the launcher's DecompressFile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/quicklz.h"
#include "sample_data.h"
#include "scratch_dir.h"

namespace {

using testing_support::SampleData;
using testing_support::SampleKind;
using Bytes = std::vector<uint8_t>;

enum class Expect { kStored, kCompressed, kEither };

struct PackCase {
  const char* name;
  std::function<Bytes()> make;
  Expect expect;
};

Bytes Repeat(const std::string& text, size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(text[i % text.size()]);
  return data;
}

// Random bytes, then a copy of their first 64 KiB from exactly `distance`
// bytes back: usable as a match up to the format's largest offset, 131071,
// and not one byte further. The copy is long enough to pay for the control
// words of the random part, so the packer stores the data only when it
// cannot use the copy.
Bytes RepeatFrom(size_t distance) {
  Bytes data = SampleData(SampleKind::kRandom, distance, 7);
  data.insert(data.end(), data.begin(), data.begin() + 65536);
  return data;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the packer script; false when it fails.
bool Pack(const std::string& source, const std::string& target) {
  const std::string command =
      Quoted(DEMO_PYTHON) + " " + Quoted(DEMO_PACKER) + " " + Quoted(source) + " " + Quoted(target);
  return std::system(command.c_str()) == 0;
}

const PackCase kCases[] = {
    {"empty", [] { return Bytes(); }, Expect::kStored},
    {"one byte", [] { return Bytes{0x41}; }, Expect::kStored},
    {"ten bytes, all in the literal tail", [] { return Repeat("abc", 10); }, Expect::kStored},
    {"eleven bytes, the tail's edge", [] { return Repeat("abc", 11); }, Expect::kEither},
    {"twelve bytes, one match before the tail", [] { return Repeat("abc", 12); }, Expect::kEither},
    {"215 bytes, the last short header", [] { return Repeat("morvane ", 215); }, Expect::kCompressed},
    {"216 bytes, the first long header", [] { return Repeat("morvane ", 216); }, Expect::kCompressed},
    {"31 and 32 items: a second control word", [] { return Repeat("0123456789abcdefghijklmnopqrstu", 64); },
     Expect::kCompressed},
    {"text, 4 KiB", [] { return SampleData(SampleKind::kText, 4096, 1); }, Expect::kCompressed},
    {"records, 100 KiB", [] { return SampleData(SampleKind::kRecords, 100 * 1024, 2); }, Expect::kCompressed},
    {"image, 70 KiB", [] { return SampleData(SampleKind::kImage, 70 * 1024, 3); }, Expect::kEither},
    {"runs, 300 KiB: overlapping and longest matches", [] { return SampleData(SampleKind::kRuns, 300 * 1024, 4); },
     Expect::kCompressed},
    {"zeros, 200 KiB", [] { return Bytes(200 * 1024, 0); }, Expect::kCompressed},
    {"game-like, 600 KiB: repeats beyond the window", [] { return testing_support::GameLikeData(600 * 1024, 5); },
     Expect::kCompressed},
    {"repeat at the largest offset", [] { return RepeatFrom(131071); }, Expect::kCompressed},
    {"repeat one byte beyond the largest offset", [] { return RepeatFrom(131072); }, Expect::kStored},
    {"incompressible, 150 KiB", [] { return SampleData(SampleKind::kRandom, 150 * 1024, 6); }, Expect::kStored},
};

TEST(DemoQuickLzPack, LauncherDecodesEveryPackedFile) {
  testing_support::ScratchDir dir;
  for (const PackCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes data = c.make();
    const std::string source = dir.File("source.bin");
    const std::string packed = dir.File("packed.qlz");
    const std::string unpacked = dir.File("unpacked.bin");
    ASSERT_TRUE(testing_support::WriteBytes(source, data));
    ASSERT_TRUE(Pack(source, packed));

    const auto stream = testing_support::ReadBytes(packed);
    ASSERT_TRUE(stream.has_value());
    QuickLzHeader header;
    ASSERT_TRUE(ReadQuickLzHeader(stream->data(), stream->size(), &header));
    EXPECT_EQ(header.compressedSize, stream->size()) << "the header states the whole stream";
    EXPECT_EQ(header.decompressedSize, data.size());
    if (c.expect != Expect::kEither) {
      EXPECT_EQ(header.compressed, c.expect == Expect::kCompressed);
    }
    if (header.compressed) {
      EXPECT_LT(stream->size() - header.headerSize, data.size()) << "a compressed body must be smaller";
    }

    ASSERT_EQ(DecompressFile(packed, unpacked), kDecompressOk);
    const auto back = testing_support::ReadBytes(unpacked);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == data) << "the unpacked bytes differ from the source";
  }
}

}  // namespace
