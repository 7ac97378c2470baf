/*
 * Checks how a start command line becomes key and value pairs: quotes go, the program's own path
 * is cut off by its length, letters change case, and one of two splitters reads the pairs. The
 * functions under test take a predicate for lead bytes and step over such a byte together with the
 * one after it. Each test runs its own table of literal cases and shares no changing state with
 * the others.
 */
#include "core/start_args.h"

#include <gtest/gtest.h>

namespace {

using core::StartArgs;

// GBK's lead bytes. The scans take any byte after a lead byte as its trail,
// so the cases below use trail bytes that real GBK never has ('"', ',', '=',
// '&', letters): code pages differ there, and such a byte must never be taken
// for a separator.
bool GbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
const core::LeadBytePredicate kLead = GbkLead;
// Treats each byte as a whole character, as in a code page without double-byte characters.
const core::LeadBytePredicate kSingleByte = [](unsigned char) { return false; };

// A lead byte protects its successor: after \x81 a quote stays in the text. A lead byte with
// nothing after it is copied alone, so the scan must not reach past the end.
TEST(RemoveQuotes, NeverTakesATrailByteForAQuote) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"quoted path", "\"C:\\Game\\launcher.exe\" ID=1", "C:\\Game\\launcher.exe ID=1"},
      {"trail byte equal to a quote", "\"C:\\\x81\"dir\\l.exe\"", "C:\\\x81\"dir\\l.exe"},
      {"lead byte at the end stands alone", "a\"\x81", "a\x81"},
      {"no quotes", "plain", "plain"},
      {"only quotes", "\"\"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::RemoveQuotes(c.text, kLead), c.expected) << c.name;
  // Without the code page's knowledge the trail byte would go.
  EXPECT_EQ(core::RemoveQuotes("\x81\"x", kSingleByte), "\x81x");
}

// Quotes are removed first, then pathLength bytes are dropped and the blanks around the rest
// trimmed. The path here has 29 bytes: the bare line "launcher.exe ID=12345678901234567890" has
// 36, so only its last 7 remain, "4567890".
TEST(PlatformArgumentText, CutsTheQuoteFreeLineByThePathLength) {
  const std::string path = "C:\\Games\\Morvane\\launcher.exe";
  const struct {
    const char* name;
    std::string commandLine;
    size_t pathLength;
    // No value means the quote-free line is no longer than the path; an empty text means that only
    // blanks followed it.
    std::optional<std::string> expected;
  } cases[] = {
      {"quoted full path and pairs", "\"" + path + "\" ID=AB,PID=7", path.size(),
       std::string("ID=AB,PID=7")},
      {"blanks around the arguments", "\"" + path + "\"   ID=1 \t", path.size(), std::string("ID=1")},
      {"quoted argument", "\"" + path + "\" \"ID=1\"", path.size(), std::string("ID=1")},
      {"no arguments", "\"" + path + "\"", path.size(), std::nullopt},
      {"only a blank after the path", "\"" + path + "\" ", path.size(), std::string("")},
      {"bare file name: too short", "launcher.exe ID=1", path.size(), std::nullopt},
      {"bare file name: first characters lost", "launcher.exe ID=12345678901234567890", path.size(),
       std::string("4567890")},
      {"double-byte folder whose trail byte is a quote", "\"C:\\\x81\"\\l.exe\" ID=1", 11,
       std::string("ID=1")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::PlatformArgumentText(c.commandLine, c.pathLength, kLead), c.expected) << c.name;
}

// 0x80 and 0xFF lie outside the lead range, so the 't' after 0x80 changes case, while the 'a'
// after 0x81 is a trail byte and stays.
TEST(CaseConversion, ChangesAsciiLettersOnly) {
  const struct {
    const char* name;
    std::string text;
    std::string upper;
    std::string lower;
  } cases[] = {
      {"ascii", "OpenID=AbC1&x=y", "OPENID=ABC1&X=Y", "openid=abc1&x=y"},
      {"trail bytes that are letters stay", "\x81" "a\x82Z id", "\x81" "a\x82Z ID", "\x81" "a\x82Z id"},
      {"single bytes above ASCII", "\x80t\xFF", "\x80T\xFF", "\x80t\xFF"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string upper = c.text;
    core::ToUpperInPlace(upper, kLead);
    EXPECT_EQ(upper, c.upper) << c.name;
    std::string lower = c.text;
    core::ToLowerInPlace(lower, kLead);
    EXPECT_EQ(lower, c.lower) << c.name;
  }
}

// Extra '=' before a key and extra commas before a value are skipped, but just one comma is
// consumed after a value. So "ID=1,PID=,X=2" gives PID the value "X=2", and "ID=1,,PID=2" yields
// the key ",PID". A key that reaches the end without a value is dropped.
TEST(SplitQQArgs, KeysToTheNextEqualsValuesToTheNextComma) {
  const struct {
    const char* name;
    const char* text;
    StartArgs expected;
  } cases[] = {
      {"three pairs", "ID=AB12,PID=7,PROCPARA=X", {{"ID", "AB12"}, {"PID", "7"}, {"PROCPARA", "X"}}},
      {"value holding '='", "PROCPARA=A=B", {{"PROCPARA", "A=B"}}},
      {"first value wins", "ID=1,ID=2", {{"ID", "1"}}},
      {"equals where a key begins", "==ID=1", {{"ID", "1"}}},
      {"commas where a value begins", "ID=,,1,PID=2", {{"ID", "1"}, {"PID", "2"}}},
      {"a comma after a value belongs to the next key", "ID=1,,PID=2", {{"ID", "1"}, {",PID", "2"}}},
      {"a key without a value ends the split", "ID=1,PID=,X=2", {{"ID", "1"}, {"PID", "X=2"}}},
      {"key at the end", "ID=1,PID", {{"ID", "1"}}},
      {"key and '=' at the end", "ID=1,PID=", {{"ID", "1"}}},
      {"trailing comma", "ID=1,", {{"ID", "1"}}},
      {"empty", "", {}},
      {"double-byte value with trail bytes ',' and '='", "ID=\x81,\x81=,PID=7",
       {{"ID", "\x81,\x81="}, {"PID", "7"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::SplitQQArgs(c.text, kLead), c.expected) << c.name;
}

// Unlike the comma format, the text is cut into pairs first, so an empty value cannot swallow the
// next pair: "openid=" keeps its key with an empty value.
TEST(SplitXunLeiArgs, PairsAtAmpersandsEmptyOnesSkipped) {
  const struct {
    const char* name;
    const char* text;
    StartArgs expected;
  } cases[] = {
      {"one pair", "openid=abc", {{"openid", "abc"}}},
      {"two pairs, last one taken", "openid=abc&gameid=9", {{"gameid", "9"}, {"openid", "abc"}}},
      {"empty pairs and a trailing '&'", "&&x=1&&openid=abc&", {{"openid", "abc"}, {"x", "1"}}},
      {"value holding '='", "openid=a=b", {{"openid", "a=b"}}},
      {"pair without '='", "flag&openid=1", {{"flag", ""}, {"openid", "1"}}},
      {"equals at the start of a pair", "==openid=1&=", {{"openid", "1"}}},
      {"empty value", "openid=", {{"openid", ""}}},
      {"first value wins", "openid=1&openid=2", {{"openid", "1"}}},
      {"empty", "", {}},
      {"double-byte value with trail bytes '&' and '='", "openid=\x81&\x81=&x=1",
       {{"openid", "\x81&\x81="}, {"x", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::SplitXunLeiArgs(c.text, kLead), c.expected) << c.name;
}

}  // namespace
