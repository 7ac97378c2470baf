#include "core/code_page_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Code page 936 (GBK): lead bytes 0x81 to 0xFE; their second byte may be 0x5C.
bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool NoLeadByte(unsigned char) { return false; }

using Offsets = std::vector<size_t>;

// "乗" in GBK: its second byte is the byte of '\'.
const std::string kTrailSlash = "\x81\x5C";

TEST(CodePagePath, SeparatorsAreFoundByCharacters) {
  const struct {
    const char* name;
    std::string path;
    core::LeadByteTest isLeadByte;
    Offsets separators;
  } cases[] = {
      {"single-byte", "C:\\a/b\\", NoLeadByte, {2, 4, 6}},
      {"a trail byte 0x5C", "C:\\" + kTrailSlash + "\\x", IsGbkLeadByte, {2, 5}},
      {"the same bytes in a single-byte code page", "C:\\" + kTrailSlash + "\\x", NoLeadByte, {2, 4, 5}},
      {"two such characters in a row", kTrailSlash + kTrailSlash + "\\", IsGbkLeadByte, {4}},
      {"a lead byte takes a separator after it", "a\x81\\b\\", IsGbkLeadByte, {4}},
      {"a lead byte at the end", "a\\\x81", IsGbkLeadByte, {1}},
      {"empty", "", IsGbkLeadByte, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::SeparatorOffsets(c.path, c.isLeadByte), c.separators) << c.name;
}

TEST(CodePagePath, TrailingSeparatorsGoButNoTrailByte) {
  const struct {
    const char* name;
    std::string path;
    size_t keep;
    size_t length;
  } cases[] = {
      {"none", "C:\\games", 3, 8},
      {"several of both kinds", "C:\\games\\/\\", 3, 8},
      {"a drive's root keeps its own", "C:\\\\", 3, 3},
      {"a name ending in a trail byte 0x5C", "C:\\" + kTrailSlash, 3, 5},
      {"that name with separators after it", "C:\\" + kTrailSlash + "\\\\", 3, 5},
      {"nothing to keep", "\\\\", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::LengthWithoutTrailingSeparators(c.path, c.keep, IsGbkLeadByte), c.length) << c.name;
  EXPECT_EQ(core::LengthWithoutTrailingSeparators("C:\\" + kTrailSlash, 3, NoLeadByte), 4u);
}

}  // namespace
