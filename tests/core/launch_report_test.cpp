/*
 * Checks how a launch report becomes a URL and how that URL is masked for the log. LaunchReportUrl
 * puts the report's values into a fixed order of keys and appends the pairs that a platform helper
 * such as QQReportKeys supplies. Values are percent-encoded on the way, so they cannot add keys of
 * their own.
 */
#include "core/launch_report.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  // Encoding works byte by byte with two upper-case hex digits. A byte above 0x7F must be read as
  // unsigned: 0xB2 gives %B2, not a sign-extended number.
  const struct {
    std::string value;
    std::string encoded;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b=c#d e+f", "a%26b%3Dc%23d%20e%2Bf"},
      {"00:1A:2B", "00%3A1A%3A2B"},
      {"\r\n\x7F%", "%0D%0A%7F%25"},
      {"\xB2\xE2", "%B2%E2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::PercentEncode(c.value), c.encoded) << c.value;
}

TEST(LaunchReportUrl, KeysInOrderWithEachPlatformsSuffix) {
  const std::string head = "/WD_VASKLoss.ashx?StepID=StartPatcher&OpenID=";
  const std::string middle = "&Tick=1451606400123&InProgress=0&LogonID=1451606400000&P1=&P2=&P3=&MAC=";
  // A slash at the end of the base is dropped, so the path does not start with two. An empty PID
  // or pt leaves its platform keys out altogether, whereas an empty MAC keeps its key with no
  // value.
  const struct {
    const char* name;
    std::string base;
    std::string openId;
    std::string mac;
    core::QueryPairs platform;
    std::string expected;
  } cases[] = {
      {"QQ with a PID", "https://qq.example", "AB12", "00:1A", core::QQReportKeys("7"),
       "https://qq.example" + head + "AB12" + middle + "00%3A1A&Pid=7"},
      {"QQ with an empty PID", "https://qq.example", "AB12", "00:1A", core::QQReportKeys(""),
       "https://qq.example" + head + "AB12" + middle + "00%3A1A"},
      {"web login with pt", "http://127.0.0.1:8080/", "u1", "", core::WebLoginReportKeys("7k"),
       "http://127.0.0.1:8080" + head + "u1" + middle + "&PF=7k&pid=7k"},
      {"web login without pt", "http://h", "", "", core::WebLoginReportKeys(""),
       "http://h" + head + middle},
      {"XunLei", "http://h", "abc", "", core::XunleiReportKeys(),
       "http://h" + head + "abc" + middle + "&Pid=xunlei&PF=xunlei"},
      {"values that would change the query", "http://h", "a&Tick=0#x", "", core::QQReportKeys("1 2"),
       "http://h" + head + "a%26Tick%3D0%23x" + middle + "&Pid=1%202"},
  };
  for (const auto& c : cases) {
    const core::LaunchReport report{c.openId, "1451606400123", "1451606400000", c.mac, c.platform};
    EXPECT_EQ(core::LaunchReportUrl(c.base, report), c.expected) << c.name;
  }
}

TEST(LaunchReportUrlForLog, HidesTheIdentityAndThePlatformValues) {
  // Keys are matched whole, so OpenIDX stays readable, and an empty value is masked too, which
  // hides that it was empty.
  const struct {
    std::string url;
    std::string shown;
  } cases[] = {
      {"http://h/WD_VASKLoss.ashx?StepID=StartPatcher&OpenID=SECRET&Tick=5&MAC=00%3A1A&Pid=7",
       "http://h/WD_VASKLoss.ashx?StepID=StartPatcher&OpenID=***&Tick=5&MAC=00%3A1A&Pid=***"},
      {"http://h/p?OpenID=&PF=x&pid=x", "http://h/p?OpenID=***&PF=***&pid=***"},
      {"http://h/p?P1=&OpenIDX=1", "http://h/p?P1=&OpenIDX=1"},
      {"http://h/p", "http://h/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::LaunchReportUrlForLog(c.url), c.shown) << c.url;
}

}  // namespace
