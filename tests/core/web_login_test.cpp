/*
 * Checks the text rules of the web login: splitting the token text, choosing the identity from it,
 * building the game's start token, and judging or changing page addresses. Only the splitter and
 * the identity lookup form a chain, where the pairs of the first are the input of the second. The
 * other functions are tested alone, each with literal inputs and exact expected results, and the
 * centering of a window comes last.
 */
#include "core/web_login.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

using core::TokenArgs;

// Commas separate the pieces and empty pieces are dropped. Within a piece, leading '=' are
// skipped, the key runs to the next '=' and the value is everything after it, so "sig=YWJj=="
// keeps its ending and "=word" becomes a key with an empty value.
TEST(SplitTokenArgs, PiecesKeysAndValues) {
  const struct {
    const char* name;
    std::string text;
    TokenArgs expected;
  } cases[] = {
      {"empty", "", {}},
      {"one pair", "openid=A1", {{"openid", "A1"}}},
      {"the last piece counts", "openid=A1,pt=qq", {{"openid", "A1"}, {"pt", "qq"}}},
      {"value ending in '='", "sig=YWJj==,pt=x", {{"pt", "x"}, {"sig", "YWJj=="}}},
      {"value holding '='", "u=a=b=c", {{"u", "a=b=c"}}},
      {"commas around", ",,openid=A2,,", {{"openid", "A2"}}},
      {"'=' before the key", "=word", {{"word", ""}}},
      {"'=' only", "===,pt=1", {{"pt", "1"}}},
      {"no '='", "flag", {{"flag", ""}}},
      {"nothing after '='", "k=", {{"k", ""}}},
      {"first occurrence wins", "pt=first,pt=second", {{"pt", "first"}}},
      {"keys are case-sensitive", "openid=low,openId=up", {{"openId", "up"}, {"openid", "low"}}},
      {"double-byte value kept whole", "name=\xC3\xFB\xD7\xD6,pt=\xB2\xE2", {{"name", "\xC3\xFB\xD7\xD6"}, {"pt", "\xB2\xE2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::SplitTokenArgs(c.text), c.expected) << c.name;
}

// The two spellings are different keys, and "openId" wins wherever it stands in the text. A
// missing key gives an empty field, not an error.
TEST(WebLoginIdentity, OpenIdBeforeOpenidFirstPt) {
  const struct {
    const char* name;
    std::string text;
    std::string openId;
    std::string pt;
  } cases[] = {
      {"openid then pt", "openid=A1,pt=qq", "A1", "qq"},
      {"openId wins, openId first", "openId=UP,openid=low", "UP", ""},
      {"openId wins, openid first", "openid=low,openId=UP", "UP", ""},
      {"two pt: the first", "pt=one,pt=two,openid=X", "X", "one"},
      {"nothing", "", "", ""},
      {"other keys only", "token=abc,zone=3", "", ""},
      {"found between commas", ",,openid=B2,", "B2", ""},
  };
  for (const auto& c : cases) {
    const core::WebLoginIdentity identity = core::WebLoginIdentityOf(core::SplitTokenArgs(c.text));
    EXPECT_EQ(identity.openId, c.openId) << c.name;
    EXPECT_EQ(identity.pt, c.pt) << c.name;
  }
}

TEST(StartGameToken, FieldOrderAndValuesAsReceived) {
  // The arguments come in another order than the fields: the second one lands in "ulg_time", the
  // fourth field. Each value is different so that a swap would show.
  EXPECT_EQ(core::StartGameToken("id1", "ulg2", "timeout3", "state4", "zone5"),
            R"({"id":"id1","state":"state4","timeout":"timeout3","ulg_time":"ulg2","zoneid":"zone5"})");
  EXPECT_EQ(core::StartGameToken("a\"b", "", "\\", "", "}"),
            R"({"id":"a"b","state":"","timeout":"\","ulg_time":"","zoneid":"}"})");
}

// A '?' counts as the start of a query only from the second character on: "?x" therefore gets
// another '?', while "a?" gets '&'.
TEST(WithCacheBreaker, QuestionMarkRuleAndSignedCounter) {
  const struct {
    const char* name;
    std::string url;
    // Unsigned here but printed as a signed 32-bit number, so 0x80000000 becomes -2147483648 and
    // the highest value -1.
    uint32_t counter;
    std::string expected;
  } cases[] = {
      {"no query", "https://login.example/", 1234, "https://login.example/?kvrnd=1234"},
      {"with a query", "https://login.example/?lang=cn", 7, "https://login.example/?lang=cn&kvrnd=7"},
      {"'?' first only", "?x", 5, "?x?kvrnd=5"},
      {"'?' first and later", "?x?y", 5, "?x?y&kvrnd=5"},
      {"'?' second", "a?", 0, "a?&kvrnd=0"},
      {"empty", "", 42, "?kvrnd=42"},
      {"counter past 2^31", "u", 0x80000000u, "u?kvrnd=-2147483648"},
      {"counter at the top", "u", UINT32_MAX, "u?kvrnd=-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::WithCacheBreaker(c.url, c.counter), c.expected) << c.name;
}

// The search is for a case-sensitive part of the address, so either setting also matches inside
// the query of another site, as the redirect case shows.
TEST(IsBuiltInPage, ContainsEitherAddress) {
  const std::string play = "https://www.example.com/playgame";
  const std::string gate = "https://passport.example.com/login.html";
  const struct {
    const char* name;
    std::string url;
    bool expected;
  } cases[] = {
      {"play-game page", play, true},
      {"play-game page with a query", play + "?server=3", true},
      {"gateway login page", gate, true},
      {"inside another address", "https://r.example/?to=" + gate, true},
      {"other page", "https://www.example.com/news", false},
      {"case differs", "https://www.example.com/PlayGame", false},
      {"shorter than the setting", "https://www.example.com/play", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::IsBuiltInPage(c.url, play, gate), c.expected) << c.name;
  // An empty setting must match no page, although a plain substring search would find an empty
  // text in any address.
  EXPECT_FALSE(core::IsBuiltInPage("https://any/", "", ""));
}

// Everything from the first '?' or '#' is replaced by "?***", so a token after '#' is hidden too
// and the log shows the same mark for both.
TEST(AddressForLog, QueryAndFragmentMasked) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://www.example.com/login", "https://www.example.com/login"},
      {"https://www.example.com/playgame?openid=SECRET&sig=abc", "https://www.example.com/playgame?***"},
      {"https://www.example.com/#token=SECRET", "https://www.example.com/?***"},
      {"about:blank", "about:blank"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::AddressForLog(c.url), c.expected) << c.url;
}

TEST(IsWebAddress, OnlyHttpAndHttpsWithAHost) {
  const struct {
    const char* address;
    bool expected;
  } cases[] = {
      {"http://www.example.com/", true},
      {"https://www.example.com/pay?id=3#top", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://user@example.com/", true},
      {"http://[::1]:80/", true},
      {"http:evil", false},
      {"http:/evil", false},
      {"http://", false},
      {"http:///path", false},
      {"http://:80/", false},
      {"http://user@/", false},
      {"http://[]/", false},
      {"https://?q", false},
      {"file:///C:/Windows/system32/calc.exe", false},
      {"javascript:alert(1)", false},
      {"javascript://example.com/%0Aalert(1)", false},
      {"\\\\server\\share\\setup.exe", false},
      {"C:\\x.exe", false},
      {"calc.exe", false},
      {"mailto:someone@example.com", false},
      {"ftp://example.com/", false},
      {" http://example.com/", false},
      {"httpx://example.com/", false},
      {"http://example.com/\r\nx", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::IsWebAddress(c.address), c.expected) << c.address;
}

// Rounds down, not towards zero as integer division in C++ does: for 100 and 105 half of -5 is
// -2.5 and gives -3, where -5 / 2 would give -2. A size larger than the screen thus yields a
// negative origin.
TEST(CenteredOrigin, FloorOfHalfTheDifference) {
  const struct {
    int screen;
    int size;
    int expected;
  } cases[] = {
      {1920, 800, 560}, {1080, 600, 240}, {1280, 801, 239}, {100, 105, -3},
      {100, 104, -2},   {100, 101, -1},   {100, 100, 0},    {0, 0, 0},
      {1024, SHRT_MAX, -15872}, {1024, SHRT_MIN, 16896},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::CenteredOrigin(c.screen, c.size), c.expected) << c.screen << " " << c.size;
}

}  // namespace
