// The real launcher started as a process: configuration, single instance and
// the log, checked through the log file, the exit code and the desktop.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/log.h"
#include "launcher_process.h"
#include "winlib/handle.h"

namespace {

using testing_support::FileExists;
using testing_support::FileSizeOf;
using testing_support::ProcessResult;
using testing_support::ReadFileText;
using testing_support::RunProcess;
using testing_support::SplitCrLfLines;
using testing_support::TempDir;
using testing_support::TestBinDir;
using testing_support::WriteFileText;
using testing_support::BuiltInRuntimeLines;
using testing_support::Concat;
using testing_support::ConfigLines;
using testing_support::ConfigView;
using testing_support::kCaption;
using testing_support::kSingleInstanceLines;
using testing_support::LauncherProcess;
using testing_support::LoggedBy;
using testing_support::LauncherDialogLines;
using testing_support::LogFolder;

// An unknown launcher type ends right after the start, without a window.
constexpr char kEndsAtOnce[] = R"({"LauncherType": 5})";

TEST_F(LauncherProcess, DefaultsAreLoggedThenTheLauncherDialogIsClosed) {
  const ProcessResult run = LaunchAndCloseDialog();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(HeaderCount(), 1);
  EXPECT_EQ(LoggedBy(run.processId),
            Concat(Concat(Concat(Concat(ConfigLines({}, dir_.path()), kSingleInstanceLines), BuiltInRuntimeLines(3)),
                          LauncherDialogLines({})),
                   {"Exit Instance"}));
}

TEST_F(LauncherProcess, ConfigFileBesideTheExecutable) {
  const struct {
    const char* name;
    std::string file;
    ConfigView expected;
    std::vector<std::string> before;  // lines logged before "Config Loaded"
  } cases[] = {
      {"unknown type 5", R"({"LauncherType": 5})", {5}, {}},
      // (Type 2 would show the login dialog: an unknown type ends at once.)
      {"lower-case names",
       R"({"launchertype": 7, "LauncherSize": {"Width": 960, "Height": 600}, "ShowBorder": true})",
       {7, kCaption, ConfigView().swfUrl, ConfigView().loginUrl, "true", "960, 600"}, {}},
      {"caption, clamped size and mode",
       R"({"LauncherCaption": "Game", "LauncherSize": {"Width": 2, "Height": 600}, "FlashMode": 7})",
       {11, "Game", ConfigView().swfUrl, ConfigView().loginUrl, "false", "5, 600", 0}, {}},
      {"transfer limits, one below one",
       R"({"ConnectTimeout": 5, "LowSpeedLimit": 0, "LowSpeedTime": 12, "DownloadDeadline": 90,)"
       R"( "DownloadMinimumSpeed": 0, "DownloadSpeedWindow": 5})",
       {11, kCaption, ConfigView().swfUrl, ConfigView().loginUrl, "false", "1280, 720", 3, 5, 1, 12, 90, 1024, 5},
       {}},
      {"syntax error", "{\"LauncherType\": 5, \"SwfUrl\": oops}", {},
       {"Load Config Failed!", "oops}"}},
      {"byte-order mark", "\xEF\xBB\xBF{\"LauncherType\": 5}", {},
       {"Load Config Failed!", "\xEF\xBB\xBF{\"LauncherType\": 5}"}},
      {"empty file", "", {}, {"Load Config Failed!", ""}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), c.file));
    ::DeleteFileA(DocumentsLogPath().c_str());
    const bool showsDialog = c.expected.type == 11;
    const ProcessResult run = showsDialog ? LaunchAndCloseDialog() : Launch();
    ASSERT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, 0u) << c.name;
    const auto expected = Concat(Concat(Concat(Concat(Concat(c.before, ConfigLines(c.expected, dir_.path())),
                                                      kSingleInstanceLines),
                                               BuiltInRuntimeLines(c.expected.flashMode)),
                                        showsDialog ? LauncherDialogLines(c.expected) : std::vector<std::string>{}),
                                 {"Exit Instance"});
    EXPECT_EQ(LoggedBy(run.processId), expected) << c.name;
  }
}

// The configured proxy is logged without its user name and password.
TEST_F(LauncherProcess, AConfiguredProxyIsLoggedWithoutItsCredentials) {
  ASSERT_TRUE(WriteFileText(dir_.File("config.txt"),
                            R"({"LauncherType": 5, "Proxy": "http://player:secret@127.0.0.1:3128"})"));
  const ProcessResult run = Launch();
  const auto messages = LoggedBy(run.processId);
  EXPECT_TRUE(testing_support::HasLine(messages, "Proxy: http://***@127.0.0.1:3128"));
  EXPECT_FALSE(testing_support::AnyLineHolds(messages, "secret"));
}

TEST_F(LauncherProcess, ConfigInTheWorkingFolderIsNotRead) {
  TempDir workingDir;
  ASSERT_TRUE(WriteFileText(workingDir.File("config.txt"), kEndsAtOnce));
  const ProcessResult run = LaunchAndCloseDialog("", workingDir.path());
  const auto messages = LoggedBy(run.processId);
  ASSERT_GE(messages.size(), 16u);
  EXPECT_EQ(messages[1], "LauncherType: 11");
  EXPECT_EQ(messages[15], "WorkingPath: " + workingDir.path());
}

TEST_F(LauncherProcess, StartArgumentsNeverReachTheLog) {
  const ProcessResult run = LaunchAndCloseDialog("ID=SECRET-TOKEN-77,PID=7,PROCPARA=A=B");
  EXPECT_EQ(run.exitCode, 0u);
  const std::string log = ReadFileText(DocumentsLogPath());
  EXPECT_NE(log.find("CheckProcessDupilcated 1: ***"), std::string::npos);
  EXPECT_EQ(log.find("SECRET-TOKEN-77"), std::string::npos);
}

// A first launcher: the single-instance mutex and a window with its caption,
// behind another window of this test.
class RunningLauncher {
 public:
  explicit RunningLauncher(const char* caption)
      : mutex_(::CreateMutexA(nullptr, FALSE, "VASK_LAUNCHER_MUTEX")),
        window_(::CreateWindowExA(0, "STATIC", caption, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                  200, 100, nullptr, nullptr, nullptr, nullptr)),
        other_(::CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200,
                                 100, nullptr, nullptr, nullptr, nullptr)) {
    ::SetForegroundWindow(other_.get());
    testing_support::PumpMessages(200);
  }
  bool Ready() const { return mutex_ && window_ && other_ && ::GetForegroundWindow() == other_.get(); }
  HWND window() const { return window_.get(); }

 private:
  winlib::UniqueHandle mutex_;
  winlib::UniqueWindow window_;
  winlib::UniqueWindow other_;
};

TEST_F(LauncherProcess, SecondLauncherEndsAndRaisesTheFirst) {
  RunningLauncher first(kCaption);
  ASSERT_TRUE(first.Ready());
  const ProcessResult run = Launch();
  EXPECT_EQ(run.exitCode, 0u);
  testing_support::PumpMessages(200);
  EXPECT_EQ(::GetForegroundWindow(), first.window());
  // The second launcher ends before it loads a runtime.
  EXPECT_EQ(LoggedBy(run.processId),
            Concat(Concat(ConfigLines({}, dir_.path()), kSingleInstanceLines), {"Exit Instance"}));
}

TEST_F(LauncherProcess, FirstLauncherOfAnotherVersionIsNotRaised) {
  RunningLauncher first("TarvikLauncher (0.9.0.0)");
  ASSERT_TRUE(first.Ready());
  const ProcessResult run = Launch();
  EXPECT_EQ(run.exitCode, 0u);
  testing_support::PumpMessages(200);
  EXPECT_NE(::GetForegroundWindow(), first.window());
}

TEST_F(LauncherProcess, UpdateInTheCommandLineSkipsTheCheck) {
  TempDir updateParent;
  const std::string updateFolder = updateParent.File("game update");
  ASSERT_TRUE(::CreateDirectoryA(updateFolder.c_str(), nullptr));
  ASSERT_TRUE(PlaceLauncher(updateFolder));
  for (const std::string& folder : {dir_.path(), updateFolder})
    ASSERT_TRUE(WriteFileText(folder + "\\config.txt", kEndsAtOnce));
  const struct {
    const char* name;
    std::string arguments;
    std::string folder;
  } cases[] = {
      {"argument", "update", ""},
      {"folder name", "", updateFolder},
  };
  RunningLauncher first(kCaption);
  ASSERT_TRUE(first.Ready());
  for (const auto& c : cases) {
    ::DeleteFileA(DocumentsLogPath().c_str());
    const ProcessResult run = Launch(c.arguments, dir_.path(), c.folder);
    EXPECT_EQ(run.exitCode, 0u) << c.name;
    testing_support::PumpMessages(100);
    EXPECT_NE(::GetForegroundWindow(), first.window()) << c.name;
    const auto messages = LoggedBy(run.processId);
    const auto check = std::find(messages.begin(), messages.end(), "CheckProcessDupilcated 1: ***");
    ASSERT_NE(check, messages.end()) << c.name;
    EXPECT_EQ(check[1], BuiltInRuntimeLines(3).front()) << c.name;
    EXPECT_EQ(messages.back(), "Exit Instance") << c.name;
  }
  // " update" must stand after a blank and match in case.
  ::DeleteFileA(DocumentsLogPath().c_str());
  const ProcessResult upper = Launch("UPDATE");
  const auto messages = LoggedBy(upper.processId);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "CheckProcessDupilcated 2: ***"), messages.end());
}

TEST_F(LauncherProcess, OversizedLogIsReplacedAtStart) {
  const struct {
    long long size;
    bool kept;
  } cases[] = {{12000000, false}, {9000000, true}};
  ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), kEndsAtOnce));
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileText(DocumentsLogPath(), std::string(static_cast<size_t>(c.size), 'o')));
    const ProcessResult run = Launch();
    EXPECT_EQ(run.exitCode, 0u);
    const std::string text = ReadFileText(DocumentsLogPath());
    if (c.kept) {
      EXPECT_GT(static_cast<long long>(text.size()), c.size);
      EXPECT_EQ(text.substr(0, 3), "ooo");
    } else {
      EXPECT_LT(text.size(), 4096u);
      EXPECT_EQ(text.substr(0, 18), "\r\n================");
    }
    EXPECT_EQ(LoggedBy(run.processId).back(), "Exit Instance");
  }
}

TEST_F(LauncherProcess, WithoutTheLogFolderNothingIsWritten) {
  testing_support::RemoveTree(LogFolder());
  ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), kEndsAtOnce));
  const ProcessResult run = Launch();
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_FALSE(FileExists(LogFolder()));
}

TEST_F(LauncherProcess, ThreadsLoggingFirstShareOneHeader) {
  const std::string probe = TestBinDir() + "\\log_probe.exe";
  const ProcessResult run = RunProcess(probe, "\"" + probe + "\" 2 25");
  ASSERT_EQ(run.exitCode, 0u);
  EXPECT_EQ(HeaderCount(), 1);
  const auto messages = LoggedBy(run.processId);
  ASSERT_EQ(messages.size(), 50u);
  int next[2] = {};
  for (const std::string& message : messages) {
    int thread = -1, line = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "probe thread %d line %d", &thread, &line), 2) << message;
    ASSERT_TRUE(thread == 0 || thread == 1);
    EXPECT_EQ(line, next[thread]++);
  }
}

}  // namespace
