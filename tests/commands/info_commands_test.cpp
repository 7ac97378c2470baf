// The environment and information commands against the real system and the
// application state.
#include <windows.h>

#include <regex>

#include "command_fixture.h"
#include "util/mac_address.h"
#include "win_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Each row sends an index and a text. Indexes 1 and 2 are answered with 1 yet leave the caption
// alone, while 7 and -1 are answered with 0. "title" is read as index 0, so its text is stored
// just as in the first row.
TEST_F(CommandBridgeTest, SetConfigStoresTheCaptionForIndexZeroOnly) {
  const struct {
    const char* arguments;
    const char* reply;
    const char* caption;  // TargetWindowCaption afterwards; it was "before"
  } cases[] = {
      {"0,Game Window", "SETCONFIG,1", "Game Window"},
      {"1,ignored", "SETCONFIG,1", "before"},
      {"2,ignored", "SETCONFIG,1", "before"},
      {"7,ignored", "SETCONFIG,0", "before"},
      {"-1,ignored", "SETCONFIG,0", "before"},
      {"title,Other Window", "SETCONFIG,1", "Other Window"},  // not a number: index 0
  };
  for (const auto& c : cases) {
    // Set again for every row; otherwise the first row's "Game Window" would still be there when
    // the next row expects "before".
    theApp.TargetWindowCaption.Set("before");
    EXPECT_EQ(Replies("SETCONFIG", c.arguments), Strings{c.reply}) << c.arguments;
    EXPECT_EQ(theApp.TargetWindowCaption.Get(), c.caption) << c.arguments;
  }
  theApp.TargetWindowCaption.Set("");
}

// The two long values sit on either side of the limit: 1022 characters come back whole, and 1023
// give an empty value, not a shortened one. An unset variable gets that same empty reply, so the
// movie cannot tell the two apart.
TEST_F(CommandBridgeTest, GetEnvironmentAnswersValuesThatFitAndEmptyOtherwise) {
  const std::string fits(1022, 'v');
  const std::string tooLong(1023, 'w');
  ASSERT_TRUE(::SetEnvironmentVariableA("MORVANE_TEST_SET", "value 1"));
  ASSERT_TRUE(::SetEnvironmentVariableA("MORVANE_TEST_FITS", fits.c_str()));
  ASSERT_TRUE(::SetEnvironmentVariableA("MORVANE_TEST_LONG", tooLong.c_str()));
  ::SetEnvironmentVariableA("MORVANE_TEST_UNSET", nullptr);
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"MORVANE_TEST_SET", "GET_ENVIRONMENT,value 1"},
      {"MORVANE_TEST_FITS", "GET_ENVIRONMENT," + fits},
      {"MORVANE_TEST_LONG", "GET_ENVIRONMENT,"},
      {"MORVANE_TEST_UNSET", "GET_ENVIRONMENT,"},
  };
  for (const auto& c : cases) EXPECT_EQ(Replies("GET_ENVIRONMENT", c.name), Strings{c.reply}) << c.name;
}

// The second command reads back what the first one stored, so the pair also shows that the value
// keeps its blank and that only the comma separates it from the name.
TEST_F(CommandBridgeTest, SetEnvironmentChangesWhatGetEnvironmentReads) {
  EXPECT_EQ(Replies("SET_ENVIRONMENT", "MORVANE_TEST_VAR,new value"), Strings{"SET_ENVIRONMENT,1"});
  EXPECT_EQ(Replies("GET_ENVIRONMENT", "MORVANE_TEST_VAR"), Strings{"GET_ENVIRONMENT,new value"});
  // A name with '=' cannot be set.
  EXPECT_EQ(Replies("SET_ENVIRONMENT", "A=B,x"), Strings{"SET_ENVIRONMENT,0"});
  ::SetEnvironmentVariableA("MORVANE_TEST_VAR", nullptr);
}

TEST_F(CommandBridgeTest, GetExeVerRepliesThePathAndTheVersion) {
  testing_support::TempDir dir;
  const std::string plain = dir.File("plain.exe");
  ASSERT_TRUE(testing_support::WriteFileText(plain, "not a program"));
  // A file without version information still gets its path and the comma after it, so the reply
  // keeps its number of fields.
  EXPECT_EQ(Replies("GET_EXE_VER", plain.c_str()), Strings{"GET_EXE_VER," + plain + ","});

  const std::string launcher = testing_support::TestBinDir() + "\\launcher.exe";
  EXPECT_EQ(Replies("GET_EXE_VER", launcher.c_str()), Strings{"GET_EXE_VER," + launcher + "," MORVANE_VERSION_TEXT});
}

// The expected numbers are asked of Windows in this same process, because GetVersionEx may report
// an older system to a program whose manifest does not name the running one.
TEST_F(CommandBridgeTest, GetWindowsVerRepliesEightNumbers) {
  OSVERSIONINFOEXA info = {};
  // The size must be set before the call: it tells Windows that this is the longer EX structure,
  // which is also why the pointer is cast.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)));
  const Strings replies = Replies("GET_WINDOWS_VER", "");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(std::regex_match(replies[0], std::regex(R"(GET_WINDOWS_VER(,-?\d+){8})"))) << replies[0];
  // The comma at the end closes the build number, so a reply with build 19041 would not pass for
  // 1904. The other five numbers are checked for their form only.
  const std::string start = "GET_WINDOWS_VER," + std::to_string(info.dwMajorVersion) + "," +
                            std::to_string(info.dwMinorVersion) + "," + std::to_string(info.dwBuildNumber) + ",";
  EXPECT_EQ(replies[0].substr(0, start.size()), start);
}

TEST_F(CommandBridgeTest, GetMacAddrRepliesTheAddressAndTheLaunchTick) {
  theApp.LaunchTick = "1765781234567";
  const Strings replies = Replies("GET_MACADDR", "");
  ASSERT_EQ(replies.size(), 1u);
  const std::string mac = GetMacAddress();
  EXPECT_EQ(replies[0], "GET_MACADDR," + mac + ",1765781234567");
  // The address may be empty, and the reply then has two commas in a row; its form is checked only
  // when there is one.
  if (!mac.empty()) {
    EXPECT_TRUE(std::regex_match(mac, std::regex("[0-9A-F]{2}(:[0-9A-F]{2}){5}"))) << mac;
  }
  theApp.LaunchTick.clear();
}

TEST_F(CommandBridgeTest, InformationCommandsWriteNoLogLinesOfTheirOwn) {
  theApp.AccessToken = "secret-token";
  Send("GETACCESSTOKEN", "");
  Send("GET_VERSION", "");
  // The whole list is compared, so one extra line, such as one showing the token, would fail the
  // test.
  EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: GETACCESSTOKEN\t", "DispatchFSCommand: GET_VERSION\t"}));
  theApp.AccessToken.clear();
}

}  // namespace
