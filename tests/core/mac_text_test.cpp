/*
 * Checks that raw bytes and already written addresses both end up as six upper-case pairs joined
 * by colons, with an empty string for everything refused.
 */
#include "core/mac_text.h"

#include <gtest/gtest.h>

namespace {

TEST(MacText, FromRawBytes) {
  const unsigned char address[] = {0x00, 0x1a, 0x2B, 0xc3, 0xfe, 0x09, 0x77};
  EXPECT_EQ(core::MacTextFromBytes(address, 6), "00:1A:2B:C3:FE:09");
  EXPECT_EQ(core::MacTextFromBytes(address, 7), "");  // not an Ethernet address
  EXPECT_EQ(core::MacTextFromBytes(address, 0), "");
}

TEST(MacText, NormalisesWhatAManagementInterfaceWrites) {
  // Dashes are accepted and turned into colons, but dots or missing separators are not, and a
  // blank cannot stand for a leading zero.
  const struct {
    const char* text;
    const char* normal;
  } cases[] = {
      {"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E"},
      {"02:fc:00:00:00:01", "02:FC:00:00:00:01"},  // Wine writes lower case
      {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
      {"", ""},
      {"00:1A:2B:3C:4D", ""},
      {"00:1A:2B:3C:4D:5E:6F", ""},
      {"001A2B3C4D5E", ""},
      {"00:1A:2B:3C:4D:5G", ""},
      {"00.1A.2B.3C.4D.5E", ""},
      {" 0:1A:2B:3C:4D:5E", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::NormaliseMacText(c.text), c.normal) << '"' << c.text << '"';
}

}  // namespace
