/*
 * Checks the small text helpers that read numbers, tokens and flags, each with a table or a
 * literal of edge cases.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Leading blanks and one sign are accepted, then digits up to the first other character: "0x10"
// stops at 'x' and gives 0. Values beyond int are clamped to its limits.
TEST(DecimalValue, ReadsLikeTheCLibrary) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"11", 11},       {"  \t42", 42},  {"-7", -7},          {"+3", 3},
      {"12abc", 12},    {"abc", 0},      {"", 0},             {"- 1", 0},
      {"1280 ", 1280},  {"0x10", 0},     {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(core::DecimalValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(SplitTokens, SkipsEmptyTokensBetweenAnySeparators) {
  const auto tokens = core::SplitTokens("|\t1280, ,720\r\n|x|", "\t ,\n\r|");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], "1280");
  EXPECT_EQ(tokens[1], "720");
  EXPECT_EQ(tokens[2], "x");
  EXPECT_TRUE(core::SplitTokens("||", "|").empty());
}

// Blanks are trimmed at the ends only, so "tru e" is false.
TEST(FlagValue, OnlyTrueInAnyCaseWithSpaceAroundCounts) {
  const struct {
    const char* text;
    bool value;
  } cases[] = {{"True", true},   {" TRUE\r\n", true}, {"true", true}, {"False", false},
               {"1", false},     {"yes", false},      {"", false},    {"tru e", false},
               {"truex", false}};
  for (const auto& c : cases) EXPECT_EQ(core::FlagValue(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
