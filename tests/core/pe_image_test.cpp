/*
 * Checks the reading of PE images, their checksum, and the parsing and ordering of version
 * numbers. Test images come from BuildPeImage, and many cases then damage one field and store a
 * new checksum, so that the damage itself is what gets reported. CheckPeModule must give each kind
 * of damage its own PeCheck value and must not read outside the buffer, even for null or cut
 * input. The version tests cover the text parser and the comparison separately.
 */
#include "core/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/version_text.h"
#include "pe_builder.h"

namespace {

using core::PeCheck;
using testing_support::BuildPeImage;
using testing_support::PeBuildOptions;
using Image = std::vector<uint8_t>;

// Writes the lowest byte first, as PE fields are stored: 0xDEADBEEF becomes EF BE AD DE. There is
// no bounds check, so at + 4 must lie within the image.
void Put32(Image& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Known answers, worked by hand: 16-bit little-endian words, the carry folded
// back, the four CheckSum bytes taken as zero, the length added.
TEST(ComputePeChecksum, KnownAnswers) {
  // An offset of 100 puts the field outside these small inputs, so nothing is skipped. An odd last
  // byte counts as a word with a zero high byte: 01 02 03 gives 0x0201 + 0x0003 = 0x0204, plus the
  // length 3. With the field at offset 1, bytes 1 to 4 count as zero, which leaves 0x0010 + 0x6000
  // = 0x6010, plus 6.
  const struct {
    Image bytes;
    size_t checkSumOffset;
    uint32_t sum;
  } cases[] = {
      {{}, 0, 0},
      {{0x01}, 100, 0x0002},
      {{0x01, 0x02, 0x03}, 100, 0x0204 + 3},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 100, 0xFFFF + 4},          // 0x1FFFE folds to 0xFFFF
      {{0xFF, 0xFF, 0x02, 0x00}, 100, 0x0002 + 4},          // 0x10001 folds to 0x0002
      {{1, 2, 3, 4, 5, 6}, 0, 0x0605 + 6},                  // field at the start
      {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 1, 0x6010 + 6},  // field at an odd offset
      {{1, 2, 3, 4, 5, 6}, 4, 0x0403 + 0x0201 + 6},         // field runs past the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::ComputePeChecksum(c.bytes.data(), c.bytes.size(), c.checkSumOffset), c.sum)
        << "size " << c.bytes.size() << ", field at " << c.checkSumOffset;
  }
}

TEST(ComputePeChecksum, IgnoresTheStoredFieldAndSeesEveryOtherByte) {
  Image image = BuildPeImage({});
  const size_t field = testing_support::PeBuilderCheckSumOffset();
  const uint32_t sum = core::ComputePeChecksum(image.data(), image.size(), field);
  Put32(image, field, 0xDEADBEEF);
  EXPECT_EQ(core::ComputePeChecksum(image.data(), image.size(), field), sum);
  // The bytes directly before and after the field catch a skipped range that is one too wide.
  // Flipping one bit changes a word by 1 or 256, which folding the carry cannot hide, so the sums
  // are sure to differ.
  for (size_t at : {size_t{0}, field - 1, field + 4, image.size() / 2, image.size() - 1}) {
    Image damaged = image;
    damaged[at] ^= 0x01;
    EXPECT_NE(core::ComputePeChecksum(damaged.data(), damaged.size(), field), sum) << "byte " << at;
  }
}

// The image is made by a function, so it is built only when its case runs. Some of these functions
// refer to local variables of the test and must not outlive it.
struct ModuleCase {
  const char* name;
  std::function<Image()> make;
  uint16_t machine;
  PeCheck expected;
};

Image Built(PeBuildOptions options) { return BuildPeImage(options); }

// The edit comes before the checksum is stored. In the other order each edited image would carry a
// stale checksum, and a case that expects kOk, such as the empty section, would fail.
Image Edited(PeBuildOptions options, const std::function<void(Image&)>& edit, bool resum = true) {
  options.setChecksum = false;
  Image image = BuildPeImage(options);
  edit(image);
  if (resum) testing_support::StorePeChecksum(image);
  return image;
}

// The PE signature takes four bytes at 0x40, and the file header follows it.
constexpr size_t kFileHeader = 0x44;
// Signature, 20 bytes of file header and 0xF0 bytes of optional header lead to 0x148. The size
// 0xF0 belongs to the 64-bit format, so edits at this offset need an image built with the default
// options.
constexpr size_t kSectionTable = 0x40 + 4 + 20 + 0xF0;

TEST(CheckPeModule, AcceptsOnlyCompleteUndamagedDllsOfTheMachine) {
  const uint16_t amd64 = core::kPeMachineAmd64;
  const uint16_t i386 = core::kPeMachineI386;
  PeBuildOptions pe32;
  pe32.machine = i386;
  pe32.pe32Plus = false;
  PeBuildOptions exe;
  exe.dll = false;
  PeBuildOptions unsummed;
  unsummed.setChecksum = false;
  PeBuildOptions mixed;  // AMD64 machine with a PE32 optional header
  mixed.pe32Plus = false;
  PeBuildOptions noSections;
  noSections.sections = 0;
  const size_t field = testing_support::PeBuilderCheckSumOffset();

  // The cut images keep their old checksum yet are reported as malformed or truncated, so the
  // structure is judged before the sum. The optional header starts at 0x58, with the headers size
  // 60 bytes in; a section entry holds its data size at 16 and its file offset at 20. An offset of
  // 0xFFFFFF00 plus a size can wrap past 32 bits to a small number, so the end must be computed in
  // a wider type or by subtraction. A section of size 0 has no data, so its offset is ignored.
  const ModuleCase cases[] = {
      {"amd64 dll", [] { return Built({}); }, amd64, PeCheck::kOk},
      {"i386 dll", [&] { return Built(pe32); }, i386, PeCheck::kOk},
      {"dll without sections", [&] { return Built(noSections); }, amd64, PeCheck::kOk},
      {"amd64 dll on i386", [] { return Built({}); }, i386, PeCheck::kWrongMachine},
      {"i386 dll on amd64", [&] { return Built(pe32); }, amd64, PeCheck::kWrongMachine},
      {"amd64 with PE32 header", [&] { return Built(mixed); }, amd64, PeCheck::kMalformed},
      {"executable", [&] { return Built(exe); }, amd64, PeCheck::kNotDll},
      {"checksum not set", [&] { return Built(unsummed); }, amd64, PeCheck::kNoChecksum},
      {"byte flipped in a section",
       [] { Image i = Built({}); i[i.size() - 0x100] ^= 0x40; return i; }, amd64, PeCheck::kChecksumMismatch},
      {"byte flipped in the headers",
       [] { Image i = Built({}); i[0x100] ^= 0x01; return i; }, amd64, PeCheck::kChecksumMismatch},
      {"checksum off by one",
       [&] { Image i = Built({}); i[field] ^= 0x01; return i; }, amd64, PeCheck::kChecksumMismatch},
      {"cut in the middle of the last section",
       [] { Image i = Built({}); i.resize(i.size() - 0x100); return i; }, amd64, PeCheck::kTruncated},
      {"cut at the end of the headers",
       [] { Image i = Built({}); i.resize(testing_support::kPeBuilderHeadersSize); return i; }, amd64,
       PeCheck::kTruncated},
      {"cut in the section table",
       [] { Image i = Built({}); i.resize(kSectionTable + 50); return i; }, amd64, PeCheck::kMalformed},
      {"cut in the optional header",
       [] { Image i = Built({}); i.resize(0x80); return i; }, amd64, PeCheck::kMalformed},
      {"empty", [] { return Image(); }, amd64, PeCheck::kMalformed},
      {"one byte", [] { return Image{'M'}; }, amd64, PeCheck::kMalformed},
      {"two bytes", [] { return Image{'M', 'Z'}; }, amd64, PeCheck::kMalformed},
      {"DOS header only", [] { Image i = Built({}); i.resize(0x40); return i; }, amd64, PeCheck::kMalformed},
      {"no MZ", [] { return Edited({}, [](Image& i) { i[0] = 'X'; }); }, amd64, PeCheck::kMalformed},
      {"no PE signature", [] { return Edited({}, [](Image& i) { i[0x41] = 'X'; }); }, amd64,
       PeCheck::kMalformed},
      {"PE offset far outside", [] { return Edited({}, [](Image& i) { Put32(i, 0x3C, 0xFFFFFFF0u); }); },
       amd64, PeCheck::kMalformed},
      {"optional header too small",
       [] { return Edited({}, [](Image& i) { i[kFileHeader + 16] = 0x40; }); }, amd64, PeCheck::kMalformed},
      {"unknown optional magic",
       [] { return Edited({}, [](Image& i) { i[0x58] = 0x07; }); }, amd64, PeCheck::kMalformed},
      {"section count beyond the headers",
       [] { return Edited({}, [](Image& i) { i[kFileHeader + 2] = 0xFF; i[kFileHeader + 3] = 0xFF; }); },
       amd64, PeCheck::kMalformed},
      {"headers size short of the section table",
       [] { return Edited({}, [](Image& i) { Put32(i, 0x58 + 60, 0x100); }); }, amd64, PeCheck::kMalformed},
      {"headers size beyond the file",
       [] { return Edited({}, [](Image& i) { Put32(i, 0x58 + 60, 0x10000); }); }, amd64, PeCheck::kTruncated},
      {"section data offset wraps around",
       [] { return Edited({}, [](Image& i) { Put32(i, kSectionTable + 20, 0xFFFFFF00u); }); }, amd64,
       PeCheck::kTruncated},
      {"section size wraps around",
       [] { return Edited({}, [](Image& i) { Put32(i, kSectionTable + 16, 0xFFFFFFFFu); }); }, amd64,
       PeCheck::kTruncated},
      {"empty section placed anywhere",
       [] { return Edited({}, [](Image& i) { Put32(i, kSectionTable + 16, 0); Put32(i, kSectionTable + 20, 0xFFFFFFFFu); }); },
       amd64, PeCheck::kOk},
  };
  for (const ModuleCase& c : cases) {
    const Image image = c.make();
    const PeCheck result = core::CheckPeModule(image.data(), image.size(), c.machine);
    EXPECT_EQ(result, c.expected) << c.name << ": " << core::PeCheckName(result);
  }
  // A null pointer is refused even when the size claims there are bytes to read.
  EXPECT_EQ(core::CheckPeModule(nullptr, 100, amd64), PeCheck::kMalformed);
}

TEST(ReadPeImage, ReportsTheFieldsTheKitChecks) {
  PeBuildOptions options;
  options.machine = core::kPeMachineI386;
  options.pe32Plus = false;
  options.sections = 3;
  // The 32-bit format has a shorter optional header, so finding three sections here shows that the
  // fields are read with the layout of that format.
  const Image image = BuildPeImage(options);
  core::PeImageInfo info;
  ASSERT_EQ(core::ReadPeImage(image.data(), image.size(), &info), PeCheck::kOk);
  EXPECT_EQ(info.machine, core::kPeMachineI386);
  EXPECT_FALSE(info.is64);
  EXPECT_TRUE(info.isDll);
  EXPECT_EQ(info.sectionCount, 3);
  // CheckSum lies 64 bytes into the optional header in both formats, so the builder's one offset
  // holds here too.
  EXPECT_EQ(info.checkSumOffset, testing_support::PeBuilderCheckSumOffset());
  EXPECT_EQ(info.checkSum, core::ComputePeChecksum(image.data(), image.size(), info.checkSumOffset));
}

TEST(ParseFlashVersionText, TakesExactlyFourNumbersOfSixteenBits) {
  const struct {
    const char* text;
    bool ok;
    FlashVersion version;
  } cases[] = {
      {"11.2.202.1", true, FlashVersion::FromParts(11, 2, 202, 1)},
      {"0.0.0.0", true, FlashVersion::FromParts(0, 0, 0, 0)},
      {"65535.65535.65535.65535", true, FlashVersion::FromParts(65535, 65535, 65535, 65535)},
      {"007.1.2.3", true, FlashVersion::FromParts(7, 1, 2, 3)},
      {"65536.0.0.0", false, {}},
      {"1.2.3.99999999999", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.", false, {}},
      {"1..3.4", false, {}},
      {" 1.2.3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1.2.3.4\r\n", false, {}},
      {"+1.2.3.4", false, {}},
      {"1.-2.3.4", false, {}},
      {"1,2,3,4", false, {}},
      {"a.b.c.d", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    FlashVersion version = FlashVersion::FromParts(9, 9, 9, 9);
    EXPECT_EQ(core::ParseFlashVersionText(c.text, &version), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(version, c.ok ? c.version : FlashVersion::FromParts(9, 9, 9, 9)) << '"' << c.text << '"';
  }
}

TEST(CompareFlashVersions, OrdersByMajorFirst) {
  const auto v = FlashVersion::FromParts;
  const struct {
    FlashVersion first, second;
    int result;
  } cases[] = {
      {v(11, 2, 202, 1), v(11, 2, 202, 1), 0},  {v(11, 2, 202, 1), v(11, 2, 202, 2), -1},
      {v(11, 2, 202, 1), v(10, 9, 999, 9), 1},  {v(1, 0, 0, 0), v(0, 65535, 65535, 65535), 1},
      {v(11, 3, 0, 0), v(11, 2, 300, 0), 1},    {v(0, 0, 0, 0), v(0, 0, 0, 1), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::CompareFlashVersions(c.first, c.second), c.result)
        << c.first.ToString() << " vs " << c.second.ToString();
    // Swapping the two versions must flip the sign, and equal versions stay at 0.
    EXPECT_EQ(core::CompareFlashVersions(c.second, c.first), -c.result);
  }
}

}  // namespace
