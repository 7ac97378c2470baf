#include "core/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

// The string table as the launcher ships it.
ConfigDefaultTexts ShippedTexts() {
  ConfigDefaultTexts texts;
  texts.LauncherCaption = "TarvikLauncher";
  texts.LauncherType = "11";
  texts.SwfUrl = "https://res.tarvik.com/micro/loginswjoy.swf";
  texts.LauncherSize = "1280,720";
  texts.ShowBorder = "False";
  texts.LoginUrl = "https://radav.tarvik.com/embed/3606/";
  texts.FlashMode = "3";
  texts.VersionBlacklist = "20.0.0.267";
  texts.ClientCaption = "Morvane";
  texts.MoreHttpLog = "True";
  return texts;
}

// The starting point of the JSON tests. It is not clamped, so a test that compares clamped records
// has to clamp both.
CConfig Defaults() {
  CConfig config;
  ApplyConfigDefaults(config, ShippedTexts(), "1.0.0.1");
  return config;
}

// Every field in one text, so a failed comparison shows what differs.
std::string Describe(const CConfig& c) {
  std::ostringstream text;
  text << "LauncherType=" << c.LauncherType << " LauncherCaption=" << c.LauncherCaption
       << " SwfUrl=" << c.SwfUrl << " LoginUrl=" << c.LoginUrl << " ClientCaption=" << c.ClientCaption
       << " ShowBorder=" << c.ShowBorder << " Size=" << c.Width << 'x' << c.Height
       << " FlashMode=" << c.FlashMode << " VersionBlacklist=";
  for (const FlashVersion& v : c.VersionBlacklist) text << v.ToString() << ';';
  text << " MoreHttpLog=" << c.MoreHttpLog << " HttpWorkerCount=" << c.HttpWorkerCount
       << " ConnectTimeout=" << c.Transfer.ConnectTimeout << " LowSpeedLimit=" << c.Transfer.LowSpeedLimit
       << " LowSpeedTime=" << c.Transfer.LowSpeedTime << " DownloadDeadline=" << c.Transfer.DownloadDeadline
       << " DownloadMinimumSpeed=" << c.Transfer.DownloadMinimumSpeed
       << " DownloadSpeedWindow=" << c.Transfer.DownloadSpeedWindow << " Proxy=" << c.Proxy
       << " UpdateConnections=" << c.UpdateConnections << " UpdateMirrors=" << c.UpdateMirrors;
  return text.str();
}

TEST(ConfigDefaults, ComeFromTheStringTable) {
  const CConfig config = Defaults();
  EXPECT_EQ(config.LauncherType, 11);
  EXPECT_EQ(config.LauncherCaption, "TarvikLauncher (1.0.0.1)");
  EXPECT_EQ(config.SwfUrl, "https://res.tarvik.com/micro/loginswjoy.swf");
  EXPECT_EQ(config.LoginUrl, "https://radav.tarvik.com/embed/3606/");
  EXPECT_EQ(config.ClientCaption, "Morvane");
  EXPECT_FALSE(config.ShowBorder);
  EXPECT_EQ(config.Width, 1280);
  EXPECT_EQ(config.Height, 720);
  EXPECT_EQ(config.FlashMode, 3);
  ASSERT_EQ(config.VersionBlacklist.size(), 1u);
  EXPECT_EQ(config.VersionBlacklist[0], FlashVersion::FromParts(20, 0, 0, 267));
  EXPECT_TRUE(config.MoreHttpLog);
  EXPECT_EQ(config.HttpWorkerCount, 1);
  EXPECT_EQ(config.UpdateMirrors, "");
  // Built in, not in the string table.
  EXPECT_EQ(config.Transfer.ConnectTimeout, 15);
  EXPECT_EQ(config.Transfer.LowSpeedLimit, 1);
  EXPECT_EQ(config.Transfer.LowSpeedTime, 30);
  EXPECT_EQ(config.Transfer.DownloadDeadline, 4 * 3600);
  EXPECT_EQ(config.Transfer.DownloadMinimumSpeed, 1024);
  EXPECT_EQ(config.Transfer.DownloadSpeedWindow, 60);
}

TEST(ConfigDefaults, UnusualStringTableTexts) {
  ConfigDefaultTexts texts = ShippedTexts();
  texts.LauncherSize = " 800 | 600 ";
  texts.ShowBorder = "  TRUE ";
  texts.MoreHttpLog = "yes";
  texts.UpdateMirrors = "https://a.example/rel/manifest.json|https://b.example/manifest.json";
  CConfig config;
  ApplyConfigDefaults(config, texts, "");
  EXPECT_EQ(config.Width, 800);
  EXPECT_EQ(config.Height, 600);
  EXPECT_TRUE(config.ShowBorder);
  EXPECT_FALSE(config.MoreHttpLog);
  EXPECT_EQ(config.UpdateMirrors, "https://a.example/rel/manifest.json|https://b.example/manifest.json");
  // Without a version resource the caption still gets its parentheses.
  EXPECT_EQ(config.LauncherCaption, "TarvikLauncher ()");

  // One size token leaves both sizes as they were.
  texts.LauncherSize = "1024";
  CConfig single;
  ApplyConfigDefaults(single, texts, "");
  EXPECT_EQ(single.Width, 0);
  EXPECT_EQ(single.Height, 0);
}

// One row of the table: json is applied to one copy of the defaults by the code under test, and
// expect edits a second copy by hand. A row therefore states only what changes, and an empty
// expect means that the defaults survive.
struct JsonCase {
  const char* name;
  const char* json;
  std::function<void(CConfig&)> expect;  // turns the defaults into the expected record
};

TEST(ConfigJson, MembersOverrideSingleFields) {
  const JsonCase cases[] = {
      {"empty object", "{}", [](CConfig&) {}},
      {"example", R"({"LauncherType": 2, "LauncherSize": {"Width": 960, "Height": 600}, "ShowBorder": true})",
       [](CConfig& c) { c.LauncherType = 2; c.Width = 960; c.Height = 600; c.ShowBorder = true; }},
      {"names without regard to case", R"({"launchertype": 2, "SWFURL": "http://a/b.swf"})",
       [](CConfig& c) { c.LauncherType = 2; c.SwfUrl = "http://a/b.swf"; }},
      {"type as a string is ignored", R"({"LauncherType": "2"})", [](CConfig&) {}},
      {"border as a number is ignored", R"({"ShowBorder": 1})", [](CConfig&) {}},
      {"border as a string is ignored", R"({"ShowBorder": "true"})", [](CConfig&) {}},
      {"more http log literal", R"({"MoreHttpLog": false})", [](CConfig& c) { c.MoreHttpLog = false; }},
      {"size as a string is ignored", R"({"LauncherSize": "960,600"})", [](CConfig&) {}},
      {"size clamped", R"({"LauncherSize": {"Width": 2, "Height": 600}})",
       [](CConfig& c) { c.Width = 5; c.Height = 600; }},
      {"size members matched without case", R"({"launchersize": {"width": 100}})",
       [](CConfig& c) { c.Width = 100; }},
      {"flash mode above range", R"({"FlashMode": 7})", [](CConfig& c) { c.FlashMode = 0; }},
      {"flash mode below range", R"({"FlashMode": -1})", [](CConfig& c) { c.FlashMode = 0; }},
      {"flash mode truncated", R"({"FlashMode": 2.9})", [](CConfig& c) { c.FlashMode = 2; }},
      {"negative type truncated toward zero", R"({"LauncherType": -1.7})",
       [](CConfig& c) { c.LauncherType = -1; }},
      {"type is not clamped", R"({"LauncherType": 5})", [](CConfig& c) { c.LauncherType = 5; }},
      {"blacklist adds after the defaults",
       R"({"VersionBlacklist": "20.0.0.267|11.2.202.228|abc"})",
       [](CConfig& c) { c.VersionBlacklist.push_back(FlashVersion::FromParts(11, 2, 202, 228)); }},
      {"caption replaces the version suffix too", R"({"LauncherCaption": "Game"})",
       [](CConfig& c) { c.LauncherCaption = "Game"; }},
      {"first member of a name decides", R"({"SwfUrl": 5, "swfurl": "http://x/y.swf"})",
       [](CConfig&) {}},
      {"texts", R"({"LoginUrl": "https://l/", "ClientCaption": "\u6e38\u620f"})",
       [](CConfig& c) { c.LoginUrl = "https://l/"; c.ClientCaption = "\xE6\xB8\xB8\xE6\x88\x8F"; }},
      {"unknown members ignored", R"({"Volume": 3, "LauncherType": 1})",
       [](CConfig& c) { c.LauncherType = 1; }},
      {"text after the object ignored", R"({"LauncherType": 4} trailing words)",
       [](CConfig& c) { c.LauncherType = 4; }},
      {"root array applies nothing", R"([{"LauncherType": 4}])", [](CConfig&) {}},
      {"huge numbers saturate", R"({"LauncherSize": {"Width": 1e300, "Height": -1e300}})",
       [](CConfig& c) { c.Width = 2147483647; c.Height = 5; }},
      {"transfer limits", R"({"ConnectTimeout": 5, "LowSpeedLimit": 100, "LowSpeedTime": 10.9})",
       [](CConfig& c) { c.Transfer = {5, 100, 10}; }},
      {"a proxy", R"({"Proxy": "socks5h://127.0.0.1:1080"})",
       [](CConfig& c) { c.Proxy = "socks5h://127.0.0.1:1080"; }},
      {"transfer limit names without regard to case", R"({"lowspeedtime": 7})",
       [](CConfig& c) { c.Transfer.LowSpeedTime = 7; }},
      {"transfer limits as strings are ignored", R"({"ConnectTimeout": "5", "LowSpeedTime": "7"})",
       [](CConfig&) {}},
      // Zero would switch a limit off.
      {"transfer limits below one take their defaults",
       R"({"ConnectTimeout": 0, "LowSpeedLimit": 0, "LowSpeedTime": -3})", [](CConfig&) {}},
      {"transfer times above an hour are an hour",
       R"({"ConnectTimeout": 3601, "LowSpeedLimit": 1e12, "LowSpeedTime": 1e12})",
       [](CConfig& c) { c.Transfer = {3600, 2147483647, 3600}; }},
      {"download limits", R"({"DownloadDeadline": 90, "DownloadMinimumSpeed": 300, "DownloadSpeedWindow": 5})",
       [](CConfig& c) { c.Transfer = {15, 1, 30, 90, 300, 5}; }},
      {"download limits below one take their defaults",
       R"({"DownloadDeadline": 0, "DownloadMinimumSpeed": -1, "DownloadSpeedWindow": 0})", [](CConfig&) {}},
      {"a deadline above a week is a week, a window above an hour an hour",
       R"({"DownloadDeadline": 1e9, "DownloadMinimumSpeed": 1e12, "DownloadSpeedWindow": 3601})",
       [](CConfig& c) { c.Transfer = {15, 1, 30, 604800, 2147483647, 3600}; }},
      {"update connections", R"({"UpdateConnections": 12})", [](CConfig& c) { c.UpdateConnections = 12; }},
      {"update connections below one take their default",
       R"({"UpdateConnections": 0})", [](CConfig&) {}},
      {"update connections above 64 are 64", R"({"UpdateConnections": 1000})",
       [](CConfig& c) { c.UpdateConnections = 64; }},
      {"update mirrors", R"({"UpdateMirrors": "https://m1.example/rel/manifest.json|https://m2.example/m.json"})",
       [](CConfig& c) { c.UpdateMirrors = "https://m1.example/rel/manifest.json|https://m2.example/m.json"; }},
      {"update mirrors as a list are ignored", R"({"UpdateMirrors": ["https://m1.example/manifest.json"]})",
       [](CConfig&) {}},
  };
  for (const JsonCase& c : cases) {
    CConfig actual = Defaults();
    std::string error;
    EXPECT_TRUE(ApplyConfigJson(actual, c.json, &error)) << c.name;
    ClampConfig(actual);
    CConfig expected = Defaults();
    c.expect(expected);
    ClampConfig(expected);
    EXPECT_EQ(Describe(actual), Describe(expected)) << c.name;
  }
}

// On failure the error text is the rest of the input from the place where parsing stopped. A
// byte-order mark fails at once and gives back the whole text, the bad value gives "oops}", and an
// object that ends too early gives an empty text.
TEST(ConfigJson, ParseFailureAppliesNothingAndTellsWhere) {
  const struct {
    const char* name;
    std::string json;
    std::string errorText;
  } cases[] = {
      {"empty file", "", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"LauncherType\": 2}", "\xEF\xBB\xBF{\"LauncherType\": 2}"},
      {"member before the error", "{\"LauncherType\": 2, \"SwfUrl\": oops}", "oops}"},
      {"unclosed object", "{\"LauncherType\": 2", ""},
  };
  for (const auto& c : cases) {
    CConfig actual = Defaults();
    // Shows that the error text is written even when it is empty: the empty file has to turn
    // "unset" into "".
    std::string error = "unset";
    EXPECT_FALSE(ApplyConfigJson(actual, c.json, &error)) << c.name;
    EXPECT_EQ(error, c.errorText) << c.name;
    // In the third row LauncherType 2 stands before the error and could be read, yet the default
    // 11 must remain: the text is applied as a whole or not at all.
    EXPECT_EQ(Describe(actual), Describe(Defaults())) << c.name;
  }
}

TEST(VersionBlacklist, ReadsFourNumbersAndSkipsDuplicates) {
  CConfig config;
  AddVersionBlacklist(config, "|11.2.202.228||10.1.2.3 beta|1.2.3|x.1.2.3|11.2.202.228| 9. 8.7.6|");
  ASSERT_EQ(config.VersionBlacklist.size(), 3u);
  EXPECT_EQ(config.VersionBlacklist[0].ToString(), "11.2.202.228");
  EXPECT_EQ(config.VersionBlacklist[1].ToString(), "10.1.2.3");
  EXPECT_EQ(config.VersionBlacklist[2].ToString(), "9.8.7.6");
}

TEST(VersionBlacklist, StoresTheMajorNumberLastAndCutsTo16Bits) {
  CConfig config;
  // 65537 is 65536 + 1, so 16 bits keep only 1. It is the first number of the text and ends up in
  // v[3], while the last one, 4, is in v[0].
  AddVersionBlacklist(config, "65537.2.3.4");
  ASSERT_EQ(config.VersionBlacklist.size(), 1u);
  const FlashVersion& v = config.VersionBlacklist[0];
  EXPECT_EQ(v.v[0], 4);
  EXPECT_EQ(v.v[1], 3);
  EXPECT_EQ(v.v[2], 2);
  EXPECT_EQ(v.v[3], 1);
}

}  // namespace
